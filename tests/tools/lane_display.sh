#!/bin/sh
# Runs a command on the display ctest handed its test ("id:d93,slots:1" is :93),
# as the test programs' main does for theirs; without one, on DISPLAY as it is.
case "${CTEST_RESOURCE_GROUP_0_DISPLAYS:-}" in
  id:d*)
    n=${CTEST_RESOURCE_GROUP_0_DISPLAYS#id:d}
    DISPLAY=":${n%%,*}"
    export DISPLAY
    ;;
esac
exec "$@"
