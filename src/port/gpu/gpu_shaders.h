// gpu_shaders.h -- the SDL GPU renderer's shaders as the build compiled them:
// SPIR-V and the Metal source translated from it.
#pragma once

#include <cstddef>

struct GPUShaderCode {
    const unsigned char* spv;
    size_t spvSize;
    const char* msl; // zero-terminated; entry point "main0"
};

extern const GPUShaderCode gpu_gx_vert, gpu_gx_frag, gpu_present_vert, gpu_present_frag;
extern const GPUShaderCode gpu_gx_tev0, gpu_gx_tev1, gpu_gx_tev2, gpu_gx_tev3, gpu_gx_tev4, gpu_gx_tev5, gpu_gx_tev6,
    gpu_gx_tev7, gpu_gx_tev8, gpu_gx_tev9, gpu_gx_tev10, gpu_gx_tev11;
