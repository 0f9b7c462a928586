#!/bin/sh
# Runs inside the test VM (scripts/test-vm.sh), with the host's /usr shared
# read-only at /usr, so that Debian's python3 and python3-can run there, and
# in /job libzoruda2.so, socketcan.so and the build's python/ folder: the
# python-can interface against python-can's own socketcan interface.
export PATH=/bin:/sbin:/usr/bin
export PYTHONPATH=/job/python PYTHONDONTWRITEBYTECODE=1 ZORUDA2_REGISTRY=/nonexistent.reg
export SOCKETCAN_BOARD0=vcan0,vcan1
# Both receivers' sockets hold the whole traffic.
echo 33554432 > /proc/sys/net/core/rmem_max
echo 33554432 > /proc/sys/net/core/rmem_default
python3 -c "import can; print('python-can', can.__version__)" || exit 1
python3 ./vm_peers.py
