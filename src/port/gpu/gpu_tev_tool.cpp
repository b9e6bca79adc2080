// gpu_tev_tool.cpp -- a build step: writes the specialised pixel shaders of
// the SDL GPU renderer's fixed setups as GLSL files (gx_tev0.frag ...), from
// the general pixel shader's declaration part and the shader generator.
//   gpu-tev-tool gx.frag OUTDIR
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gpu_tev_variants.h"
#include "gx_render.h"

void Port_Fatal(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputc('\n', stderr);
    std::exit(1);
}

int main(int argc, char** argv)
{
    if (argc != 3)
        Port_Fatal("usage: gpu-tev-tool gx.frag OUTDIR");
    FILE* f = std::fopen(argv[1], "rb");
    if (!f)
        Port_Fatal("can't read %s", argv[1]);
    std::string text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        text.append(buf, n);
    std::fclose(f);
    const size_t cut = text.find("\nvec4 tex(int map");
    if (cut == std::string::npos)
        Port_Fatal("%s has no tex() function to cut the declarations at", argv[1]);
    const std::string decl = text.substr(0, cut + 1);
    for (int i = 0; i < kGPUTevVariants; i++) {
        GXTevKey key{};
        key.misc = kGPUTevVariantKeys[i].misc;
        key.stage[0] = kGPUTevVariantKeys[i].stage0;
        char* glsl = GX_TevGenGLSL(&key, decl.c_str());
        const std::string path = std::string(argv[2]) + "/gx_tev" + std::to_string(i) + ".frag";
        FILE* out = std::fopen(path.c_str(), "wb");
        if (!out || std::fputs(glsl, out) < 0 || std::fclose(out) != 0)
            Port_Fatal("can't write %s", path.c_str());
        std::free(glsl);
    }
    return 0;
}
