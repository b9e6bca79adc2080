// audio_convert.cpp -- entry of `audio-convert` (being written).
#include <cstdio>

int main(int argc, char** argv)
{
    fprintf(stderr, "usage: %s IN OUT.wav [--mono] [--rate HZ]\n", argc > 0 ? argv[0] : "audio-convert");
    return 2;
}
