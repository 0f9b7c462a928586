# Sourced by the other scripts: makes sure the Debian packages they need are
# there. zoruda2_ensure_build_packages: what building the program and its
# libraries needs (scripts/demo.sh, a first run). zoruda2_ensure_packages:
# that and the test toolchain (the test and package scripts), and the
# packages a script names in addition (zoruda2_ensure_packages man-db
# wine32:i386). As root they install what is missing (adding the i386
# architecture for an :i386 package); otherwise they name the packages and
# stop.

ZORUDA2_BUILD_PACKAGES="cmake ninja-build g++"
ZORUDA2_TEST_PACKAGES="libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev valgrind can-utils python3-can python3-pyflakes mypy tshark tmux"

zoruda2_ensure_build_packages() {
  zoruda2_install_missing $ZORUDA2_BUILD_PACKAGES "$@"
}

zoruda2_ensure_packages() {
  zoruda2_install_missing $ZORUDA2_BUILD_PACKAGES $ZORUDA2_TEST_PACKAGES "$@"
}

zoruda2_install_missing() {
  local missing=() pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]}" >&2
    case " ${missing[*]}" in
      *:i386*) echo "First: sudo dpkg --add-architecture i386 && sudo apt-get update" >&2 ;;
    esac
    echo "Install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  case " ${missing[*]}" in
    *:i386*) dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386 ;;
  esac
  apt-get -o DPkg::Lock::Timeout=600 update -q
  apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
}
