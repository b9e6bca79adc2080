// make-testland -- writes the synthetic data folder into the folder given, so
// that `game --data <folder>` can be run on it by hand:
//   build/bin/make-testland /tmp/testland && build/bin/game --data /tmp/testland
#include <cstdio>

#include "testland.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make-testland FOLDER\n");
        return 2;
    }
    if (!Testland::Write(argv[1])) {
        fprintf(stderr, "make-testland: %s: can't be written\n", argv[1]);
        return 1;
    }
    return 0;
}
