// main_sdl.cpp -- program entry of `game` (start-up being written).
#include <SDL3/SDL.h>
#include <psa/crypto.h>

#include <cstdio>

#include "port.h"

int main(int argc, char** argv)
{
    if (psa_crypto_init() != PSA_SUCCESS) {
        fprintf(stderr, "crypto: could not start\n");
        return 1;
    }
    if (!SDL_Init(SDL_INIT_VIDEO)) {
        fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Quit();
    return 0;
}
