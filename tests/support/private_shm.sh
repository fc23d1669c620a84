#!/bin/sh
# Runs a test program with a private /dev/shm, where JACK keeps its server registry,
# semaphores and sockets. Servers of a killed run then vanish with the namespace instead
# of holding one of JACK's few server slots, and the tests never meet the user's own JACK.
# Where user namespaces are not available the program runs as it is.
if unshare --user --map-root-user --mount true 2>/dev/null; then
  exec unshare --user --map-root-user --mount sh -c \
    'mount -t tmpfs -o size=512m,mode=1777 tmpfs /dev/shm && exec "$@"' private_shm "$@"
fi
exec "$@"
