#include "console/handle_object.h"

#include "display/display.h"

void HandleObject(const ObjectBuffer object) { DisplayObject(object); }
