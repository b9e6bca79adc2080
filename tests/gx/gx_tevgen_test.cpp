// Pixel setup keys, their text form and the specialised shader text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "gpu_tev_variants.h"
#include "gx_recorder.h"
#include "test_env.h"

namespace {

// Drives the graphics state through its setters, makes one draw and reads back the pixel uniform
// block the recorder kept. GX_TevKey packs that block into a key, and GX_TevGenGLSL turns the key
// into fragment shader text. The fixture installs the recorder and initialises the state for each
// test, so a test sets just what should differ from the defaults. Block and Shader see the state
// as it is at the call, so the setters must run before them. Expected keys are written as shifted
// fields and expected shaders as literal text, so a change of key layout or generated wording must
// be made here too.
class GXTevKeyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GXRec::Install();
        GXInit(nullptr, 0);
    }

    // The pixel block the draw builder makes from the current state.
    GXFSUniforms Block()
    {
        // The vertices stay zero because no test here looks at geometry; the draw is needed only
        // to have the state turned into uniforms. back() is the draw just made, so each call gives
        // a new copy.
        static GXVertex v[3];
        GX_Draw(GX_TRIANGLES, v, 3);
        return GXRec::Get().draws.back().fs;
    }

    std::string Shader()
    {
        const GXFSUniforms fs = Block();
        GXTevKey key;
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
        // function has to return a string.
        EXPECT_EQ(GX_TevKey(&fs, &key), 1);
        char* text = GX_TevGenGLSL(&key, "#version 330 core");
        // The caller owns the text, so it is copied before it is freed.
        std::string s = text;
        std::free(text);
        return s;
    }
};

TEST_F(GXTevKeyTest, DefaultSetupKey)
{
    const GXFSUniforms fs = Block();
    GXTevKey key;
    ASSERT_EQ(GX_TevKey(&fs, &key), 1);
    // 0x7E1 is one stage in the low bits plus compare 7 (always) at bit 5 and again at bit 8: 1 +
    // 0xE0 + 0x700. The operation joining the compares (bit 11) and the fog type (bit 13) are
    // zero.
    EXPECT_EQ(key.misc, 0x7E1u);
    // The key starts uninitialised, so a zero here shows that GX_TevKey writes the padding too.
    // Keys are compared with memcmp, where stray padding bytes would make equal setups differ.
    EXPECT_EQ(key.pad, 0u);
    // Replace: colour inputs zero, zero, zero, texture; alpha zero, zero, zero, texture; clamp on both.
    const u64 want = (15ull << 9 | 15ull << 13 | 15ull << 17 | 8ull << 21) |
                     (7ull << 25 | 7ull << 28 | 7ull << 31 | 4ull << 34) | (32ull << 37) | (32ull << 43);
    EXPECT_EQ(key.stage[0], want);
    for (int s = 1; s < 16; s++)
        EXPECT_EQ(key.stage[s], 0u);
}

TEST_F(GXTevKeyTest, StageWordFields)
{
    GXSetNumTevStages(2);
    GXSetTevOrder(1, 3, 255, 1); // no texture, colour 1
    GXSetTevColorIn(1, 14, 2, 13, 9);
    GXSetTevAlphaIn(1, 6, 3, 5, 4);
    GXSetTevColorOp(1, 1, 2, 3, 1, 3);
    GXSetTevAlphaOp(1, 0, 1, 9, 0, 2);
    GXSetTevOrder(0, 9, 10, 255); // coordinate and map taken & 7, no colour
    GXSetFog(6, 0, 1, 0, 1, GXColor{});
    GXSetAlphaCompare(9, 0, 9, 4, 0);
    const GXFSUniforms fs = Block();
    GXTevKey key;
    ASSERT_EQ(GX_TevKey(&fs, &key), 1);
    // Out-of-range values are brought into their fields: compare 9 is stored as 7 and operation 9
    // as 3, so neither spills into its neighbour. Compare 4 and fog type 6 fit and are stored as
    // given.
    EXPECT_EQ(key.misc, 2u | 7u << 5 | 4u << 8 | 3u << 11 | 6u << 13);
    // 9 & 7 is coordinate 1 and 10 & 7 is map 2; bit 8 is set because the stage has no colour.
    EXPECT_EQ(key.stage[0] & 0x1FF, 1u | 2u << 3 | 1u << 8);
    const u64 w = key.stage[1];
    // Coordinate 3 is dropped because the stage has no map, which leaves the low six bits zero.
    // Bits 6 and 7 together express the missing map and colour 1.
    EXPECT_EQ(w & 0x1FF, 1u << 6 | 1u << 7);
    EXPECT_EQ((w >> 9) & 0xFFFF, 15u | 2u << 4 | 13u << 8 | 9u << 12);
    EXPECT_EQ((w >> 25) & 0xFFF, 7u | 3u << 3 | 5u << 6 | 4u << 9);
    // An operation takes six bits: add or subtract in bit 0, bias in bits 1 and 2, scale in bits 3
    // and 4, clamp in bit 5. Here that is 1 + 4 + 24 + 32 = 61.
    EXPECT_EQ((w >> 37) & 63, 1u | 2u << 1 | 3u << 3 | 32u);
    EXPECT_EQ((w >> 43) & 63, 1u << 1) << "scale 9 stored as 0, no clamp";
    // The output registers take two bits each, colour at bit 49 and alpha at bit 51.
    EXPECT_EQ((w >> 49) & 3, 3u);
    EXPECT_EQ((w >> 51) & 3, 2u);

    GXSetFog(3, 0, 1, 0, 1, GXColor{});
    const GXFSUniforms lin = Block();
    ASSERT_EQ(GX_TevKey(&lin, &key), 1);
    EXPECT_EQ(key.misc >> 13 & 7, 1u) << "any other fog type is linear";
}

TEST_F(GXTevKeyTest, SetupsWithoutAKey)
{
    GXFSUniforms fs = Block();
    GXTevKey key;
    // misc[0] is the stage count. The key has words for 16 stages, so 17 can't be expressed.
    fs.misc[0] = 17;
    EXPECT_EQ(GX_TevKey(&fs, &key), 0);
    fs.misc[0] = 1;
    fs.misc[3] = 1;
    EXPECT_EQ(GX_TevKey(&fs, &key), 0);
    fs.misc[3] = 0;
    for (s32 op : {8, 13}) {
        fs.aop[0][0] = op;
        EXPECT_EQ(GX_TevKey(&fs, &key), 0) << op;
    }
    fs.aop[1][0] = 8; // inactive stages do not matter
    fs.aop[0][0] = 1;
    EXPECT_EQ(GX_TevKey(&fs, &key), 1);
}

// The alpha compares 14 (greater) and 15 (equal) have keys of their own and
// code that compares the 8-bit alphas as the general shader does.
TEST_F(GXTevKeyTest, AlphaComparesAreSpecialised)
{
    // The inputs are texture alpha, zero, register 1's alpha and raster alpha. The compare tests
    // the first against the second and adds the third to the fourth when it holds; otherwise the
    // fourth passes alone.
    GXSetTevAlphaIn(0, 4, 7, 1, 5);
    GXSetTevAlphaOp(0, 1, 0, 0, 1, 0);
    GXTevKey plain;
    const GXFSUniforms sub = Block();
    ASSERT_EQ(GX_TevKey(&sub, &plain), 1);
    const struct {
        u32 op;
        const char* line;
    } cases[] = {{14, "    av = round(t.a * 255.0) > round(0.0 * 255.0) ? ras.a + r1.a : ras.a;\n"},
                 {15, "    av = round(t.a * 255.0) == round(0.0 * 255.0) ? ras.a + r1.a : ras.a;\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        GXSetTevAlphaOp(0, c.op, 1, 1, 1, 0);
        const GXFSUniforms fs = Block();
        GXTevKey key;
        ASSERT_EQ(GX_TevKey(&fs, &key), 1);
        // The two bits at 53 hold 1 for operation 14 and 2 for operation 15.
        EXPECT_EQ(key.stage[0] >> 53 & 3, c.op - 13);
        // Bias 1, scale 1 and clamp give 2 + 8 + 32 = 42, and the text below applies them in that
        // order after the compare.
        EXPECT_EQ(key.stage[0] >> 43 & 63, 1u << 1 | 1u << 3 | 32u) << "the compare is no subtraction";
        EXPECT_NE(key.stage[0], plain.stage[0]);
        const std::string s = Shader();
        EXPECT_NE(s.find(std::string(c.line) + "    av = av + 0.5;\n    av = av * 2.0;\n    av = clamp(av, 0.0, 1.0);\n"),
                  std::string::npos)
            << s;
        EXPECT_EQ(s.find("av = mix("), std::string::npos) << s;
    }

    // The shadow pass's darkening is one of the SDL GPU renderer's precompiled setups.
    GXSetTevOrder(0, 0, 0, 0xFF);
    GXSetTevColorIn(0, 15, 15, 15, 2);
    GXSetTevColorOp(0, 0, 0, 0, 1, 0);
    GXSetTevAlphaIn(0, 4, 7, 1, 7);
    GXSetTevAlphaOp(0, 14, 0, 0, 1, 0);
    GXSetAlphaCompare(7, 0, 1, 7, 0);
    const GXFSUniforms shadow = Block();
    GXTevKey key;
    ASSERT_EQ(GX_TevKey(&shadow, &key), 1);
    // Both compares pass whatever joins them, yet the joining operation 1 is still stored: 0x7E1 +
    // 0x800 = 4065. Setups that draw alike can therefore have different keys.
    EXPECT_EQ(key.misc, 4065u);
    // The constant must match bit for bit, so a change to the stage word's layout has to be
    // carried over to it.
    EXPECT_EQ(key.stage[0], kTevShadow);
}

TEST_F(GXTevKeyTest, UniformValuesDoNotChangeTheKey)
{
    const GXFSUniforms a = Block();
    GXSetTevColor(2, GXColor{1, 2, 3, 4});
    GXSetAlphaCompare(7, 99, 0, 7, 77);
    GXSetFog(0, 5, 6, 7, 8, GXColor{9, 9, 9, 9});
    const GXFSUniforms b = Block();
    // Without this check the test would also pass if the setters above had changed nothing.
    ASSERT_NE(0, std::memcmp(&a, &b, sizeof a));
    GXTevKey ka, kb;
    ASSERT_EQ(GX_TevKey(&a, &ka), 1);
    ASSERT_EQ(GX_TevKey(&b, &kb), 1);
    // This covers the unused stage words and the padding as well, so it holds only if GX_TevKey
    // fills the whole key.
    EXPECT_EQ(0, std::memcmp(&ka, &kb, sizeof ka));
    EXPECT_EQ(GX_TevKeyHash(&ka), GX_TevKeyHash(&kb));

    GXSetTevOp(0, 0);
    const GXFSUniforms c = Block();
    GXTevKey kc;
    ASSERT_EQ(GX_TevKey(&c, &kc), 1);
    EXPECT_NE(GX_TevKeyHash(&ka), GX_TevKeyHash(&kc));
    kc.stage[5] = 123; // beyond the stage count: not hashed
    const u32 h = GX_TevKeyHash(&kc);
    kc.stage[5] = 0;
    EXPECT_EQ(h, GX_TevKeyHash(&kc));
}

TEST_F(GXTevKeyTest, HexForm)
{
    GXSetTevColor(1, GXColor{0xAB, 0xCD, 0xEF, 0x01});
    const GXFSUniforms fs = Block();
    // Two digits for each byte and one place for the terminator. The filling is no hex digit, so a
    // place left unwritten is caught below.
    std::string hex(sizeof(GXFSUniforms) * 2 + 1, 'x');
    GX_TevKeyToHex(&fs, hex.data());
    EXPECT_EQ(hex.back(), '\0');
    hex.pop_back();
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(hex.substr(0, 8), "00000000") << "stage 0 texture coordinate 0, little-endian words";

    GXFSUniforms back;
    // Filled with a pattern first, so that bytes the parser fails to write show up in the
    // comparison.
    std::memset(&back, 0x55, sizeof back);
    ASSERT_EQ(GX_TevKeyFromHex(hex.c_str(), &back), 1);
    EXPECT_EQ(0, std::memcmp(&fs, &back, sizeof fs));

    std::string upper = hex;
    // The writer emits lower-case digits and the parser accepts no others; one capital is enough
    // to refuse the whole string.
    upper[10] = 'A';
    EXPECT_EQ(GX_TevKeyFromHex(upper.c_str(), &back), 0);
    EXPECT_EQ(GX_TevKeyFromHex(hex.substr(0, 100).c_str(), &back), 0);
}

TEST_F(GXTevKeyTest, ShaderTextForTheDefaultSetup)
{
    const std::string s = Shader();
    // rfind with position 0 can match only at the very start, so this is a prefix check.
    EXPECT_EQ(s.rfind("#version 330 core\n/* generated by gx_tevgen */\nvoid main() {\n", 0), 0u);
    EXPECT_NE(s.find("    vec4 r0 = uReg[0], r1 = uReg[1], r2 = uReg[2], r3 = uReg[3];\n"), std::string::npos);
    // Zero inputs are still written out as a mix of zeros rather than folded away. The texture
    // coordinate is divided by its third component, with 1 used in place of zero.
    const char* body = "    /* stage 0 */\n"
                       "    t = texture(uTex0, vTex0.xy / (vTex0.z != 0.0 ? vTex0.z : 1.0));\n"
                       "    cv = mix(vec3(0.0), vec3(0.0), vec3(0.0));\n"
                       "    cv = t.rgb + cv;\n"
                       "    cv = clamp(cv, 0.0, 1.0);\n"
                       "    av = mix(0.0, 0.0, 0.0);\n"
                       "    av = t.a + av;\n"
                       "    av = clamp(av, 0.0, 1.0);\n"
                       "    r0.rgb = cv;\n    r0.a = av;\n"
                       "    vec4 o = vec4(clamp(r0.rgb, 0.0, 1.0), clamp(r0.a, 0.0, 1.0));\n"
                       "    oColor = o;\n}\n";
    EXPECT_NE(s.find(body), std::string::npos) << s;
    EXPECT_EQ(s.find("discard"), std::string::npos) << "always and always: no alpha test";
    EXPECT_EQ(s.find("    ras = "), std::string::npos);
}

TEST_F(GXTevKeyTest, ShaderTextForStagesAndOps)
{
    GXSetNumTevStages(2);
    GXSetTevOrder(0, 2, 5, 1);
    // Colour selectors 2, 7, 10 and 12 read r1.rgb, r3.a, ras.rgb and one; alpha selectors 1, 2, 5
    // and 7 read r1.a, r2.a, ras.a and zero.
    GXSetTevColorIn(0, 2, 7, 10, 12);
    GXSetTevAlphaIn(0, 1, 2, 5, 7);
    // Subtraction, bias 1 and scale 1 become the "1.0 - cv", "+ 0.5" and "* 2.0" lines. On the
    // alpha side bias 2 subtracts 0.5 and scale 3 halves. Neither clamps, and the two results go
    // to different registers.
    GXSetTevColorOp(0, 1, 1, 1, 0, 1);
    GXSetTevAlphaOp(0, 0, 2, 3, 0, 2);
    GXSetTevOrder(1, 0, 255, 255);
    // Selectors 9 and 11 read texture and raster alpha, which are the constants 1 and 0 in a stage
    // without map or colour. Selector 14 comes out as zero.
    GXSetTevColorIn(1, 9, 0, 11, 14);
    GXSetTevAlphaIn(1, 4, 0, 5, 6);
    GXSetTevColorOp(1, 0, 0, 2, 1, 3);
    GXSetTevAlphaOp(1, 0, 0, 0, 1, 3);
    const std::string s = Shader();
    const char* stage0 = "    /* stage 0 */\n"
                         "    ras = vClr1;\n"
                         "    cv = mix(r1.rgb, vec3(r3.a), ras.rgb);\n"
                         "    cv = vec3(1.0) - cv;\n"
                         "    cv = cv + 0.5;\n"
                         "    cv = cv * 2.0;\n"
                         "    av = mix(r1.a, r2.a, ras.a);\n"
                         "    av = 0.0 + av;\n"
                         "    av = av - 0.5;\n"
                         "    av = av * 0.5;\n"
                         "    r1.rgb = cv;\n    r2.a = av;\n";
    EXPECT_NE(s.find(stage0), std::string::npos) << s;
    EXPECT_EQ(s.find("texture("), std::string::npos) << "stage 0 reads no texture";
    const char* stage1 = "    /* stage 1 */\n"
                         "    t = vec4(1.0);\n"
                         "    ras = vec4(0.0);\n"
                         "    cv = mix(vec3(t.a), r0.rgb, vec3(ras.a));\n"
                         "    cv = vec3(0.0) + cv;\n"
                         "    cv = cv * 4.0;\n"
                         "    cv = clamp(cv, 0.0, 1.0);\n";
    EXPECT_NE(s.find(stage1), std::string::npos) << s;
    // The output is taken from the registers the last stage wrote, here r3 for both colour and
    // alpha.
    EXPECT_NE(s.find("    vec4 o = vec4(clamp(r3.rgb, 0.0, 1.0), clamp(r3.a, 0.0, 1.0));\n"), std::string::npos);

    // With no stage to write a result, r0 is output with just the clamp.
    GXSetNumTevStages(0);
    EXPECT_NE(Shader().find("    vec4 o = clamp(r0, 0.0, 1.0);\n"), std::string::npos);
}

TEST_F(GXTevKeyTest, AlphaTestAndFogText)
{
    struct Case {
        u8 c0, op, c1;
        const char* want; // null: no alpha-test text
    };
    // Constant results are worked out beforehand: always xor never is true, so no test is written,
    // while always xnor never is false, so the discard is unconditional. The four spaces before
    // "discard" tell that form from the end of an if line. Where one side is constant, only the
    // other side's reference is declared.
    static const Case kCases[] = {
        {0, 1, 0, "    discard;\n"},
        {7, 0, 0, "    discard;\n"},
        {7, 0, 7, nullptr},
        {7, 2, 0, nullptr},
        {7, 3, 0, "    discard;\n"},
        {4, 0, 7, "    float ref0 = float(uAlphaComp.y) / 255.0;\n    if (!((o.a > ref0) && (true))) discard;\n"},
        {0, 1, 6, "    float ref1 = float(uMisc.y) / 255.0;\n    if (!((false) || (o.a >= ref1))) discard;\n"},
        {1, 2, 2,
         "    float ref0 = float(uAlphaComp.y) / 255.0;\n    float ref1 = float(uMisc.y) / 255.0;\n"
         "    if (!((o.a < ref0) != (o.a == ref1))) discard;\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << int(c.c0) << " op " << int(c.op) << " " << int(c.c1));
        // The references 10 and 20 do not appear in the expected text, which reads them from
        // uniforms; one shader thus serves any pair.
        GXSetAlphaCompare(c.c0, 10, c.op, c.c1, 20);
        const std::string s = Shader();
        if (c.want)
            EXPECT_NE(s.find(c.want), std::string::npos) << s;
        else
            EXPECT_EQ(s.find("discard"), std::string::npos) << s;
    }

    struct Fog {
        u8 type;
        const char* line;
    };
    // At f = 0.5 type 4 gives 1 - 1/16 = 0.9375, type 5 gives 1 - 1/4 = 0.75, type 6 gives 1/16
    // and type 7 gives 1/4. Type 2 uses f unchanged.
    static const Fog kFog[] = {
        {2, nullptr},
        {4, "    f = 1.0 - exp2(-8.0 * f);\n"},
        {5, "    f = 1.0 - exp2(-8.0 * f * f);\n"},
        {6, "    f = exp2(-8.0 * (1.0 - f));\n"},
        {7, "    f = exp2(-8.0 * (1.0 - f) * (1.0 - f));\n"},
    };
    GXSetAlphaCompare(7, 0, 0, 7, 0);
    for (const Fog& f : kFog) {
        SCOPED_TRACE(testing::Message() << "fog " << int(f.type));
        GXSetFog(f.type, 1, 2, 1, 100, GXColor{});
        const std::string s = Shader();
        // The lower bound of 1e-5 keeps the division defined when start and end are equal.
        const char* range = "    float f = clamp((vViewZ - uFogParam.x) / max(uFogParam.y - uFogParam.x, 1e-5), 0.0, "
                            "1.0);\n";
        const size_t at = s.find(range);
        ASSERT_NE(at, std::string::npos);
        const std::string tail = s.substr(at + std::strlen(range));
        const std::string mixLine = "    o.rgb = mix(o.rgb, uFogColor.rgb, f);\n    oColor = o;\n}\n";
        // Comparing the whole rest of the text also shows that no second curve line was written.
        EXPECT_EQ(tail, (f.line ? std::string(f.line) : std::string()) + mixLine);
    }
}

TEST_F(GXTevKeyTest, LongDeclarationsGrowTheText)
{
    GXSetNumTevStages(16);
    for (u32 s = 0; s < 16; s++)
        GXSetTevOp(s, 0);
    // Far longer than the usual declarations and followed by sixteen stages. The checks at the
    // start, at stage 15 and at the last 18 characters show that text is neither lost nor cut off.
    const std::string decl(10000, '/');
    const GXFSUniforms fs = Block();
    GXTevKey key;
    ASSERT_EQ(GX_TevKey(&fs, &key), 1);
    char* text = GX_TevGenGLSL(&key, decl.c_str());
    const std::string s = text;
    std::free(text);
    EXPECT_EQ(s.compare(0, decl.size(), decl), 0);
    EXPECT_NE(s.find("/* stage 15 */"), std::string::npos);
    EXPECT_EQ(s.substr(s.size() - 18), "    oColor = o;\n}\n");
}

// The text is a real shader: it compiles with the declarations the renderers give.
TEST_F(GXTevKeyTest, GeneratedShadersCompile)
{
    if (!TestEnv::HaveProgram("glslangValidator"))
        GTEST_SKIP() << "glslangValidator is not installed";
    // The generated code declares none of these names itself, so names and types here must agree
    // with what it uses.
    const char* decl = "#version 330 core\n"
                       "uniform vec4 uReg[4];\nuniform ivec4 uAlphaComp;\nuniform ivec4 uMisc;\n"
                       "uniform vec4 uFogParam;\nuniform vec4 uFogColor;\n"
                       "uniform sampler2D uTex0, uTex1, uTex2, uTex3, uTex4, uTex5, uTex6, uTex7;\n"
                       "in vec4 vClr0;\nin vec4 vClr1;\n"
                       "in vec3 vTex0, vTex1, vTex2, vTex3, vTex4, vTex5, vTex6, vTex7;\n"
                       "in float vViewZ;\nout vec4 oColor;\n";
    const std::string dir = TestEnv::MakeTempDir("tevgen");
    // A failed ASSERT leaves only this lambda, so the next setup is still tried.
    auto compiles = [&](const char* what) {
        SCOPED_TRACE(what);
        const GXFSUniforms fs = Block();
        GXTevKey key;
        ASSERT_EQ(GX_TevKey(&fs, &key), 1);
        char* text = GX_TevGenGLSL(&key, decl);
        // The validator tells the shader stage from the .frag ending. Each call overwrites the
        // same file.
        const std::string path = dir + "/shader.frag";
        TestEnv::WriteFile(path, text, std::strlen(text));
        std::string out;
        // The text is part of the failure message, so it can be freed only after this statement.
        EXPECT_EQ(TestEnv::Run("glslangValidator " + path, &out), 0) << out << text;
        std::free(text);
    };
    compiles("default");
    GXSetNumTevStages(3);
    GXSetTevOrder(1, 7, 7, 1);
    GXSetTevColorIn(1, 3, 8, 13, 14);
    GXSetTevAlphaIn(1, 4, 5, 6, 3);
    GXSetTevColorOp(1, 1, 2, 3, 1, 2);
    GXSetTevOrder(2, 0, 255, 255);
    GXSetTevColorIn(2, 9, 10, 11, 12);
    GXSetTevAlphaIn(2, 4, 5, 0, 1);
    // Compares 3 and 5 joined by operation 3 leave nothing to fold, so both references and the
    // full test are compiled, together with a fog curve.
    GXSetAlphaCompare(3, 10, 3, 5, 20);
    GXSetFog(7, 0, 1, 0, 1, GXColor{});
    compiles("three stages, alpha test, fog");
}

} // namespace
