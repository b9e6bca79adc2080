// gl_funcs.h -- the OpenGL 3.3 core entry points the renderer uses, looked up
// by name at start so the program never links against a GL version.
#pragma once

#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1 // only to name the pointer types below
#endif
#include <GL/glcorearb.h>

#ifndef GL_COMPRESSED_RGB_S3TC_DXT1_EXT
#define GL_COMPRESSED_RGB_S3TC_DXT1_EXT 0x83F0
#define GL_COMPRESSED_RGBA_S3TC_DXT1_EXT 0x83F1
#define GL_COMPRESSED_RGBA_S3TC_DXT5_EXT 0x83F3
#endif
#ifndef GL_COMPLETION_STATUS_KHR
#define GL_COMPLETION_STATUS_KHR 0x91B1
#endif

// Every entry point, in lookup order; all are required.
#define GL_FUNCS(X)                                                                                                    \
    X(glClear) X(glClearColor) X(glClearDepth) X(glViewport) X(glScissor) X(glEnable) X(glDisable) X(glBlendFunc)     \
    X(glBlendEquation) X(glLogicOp) X(glDepthFunc) X(glDepthMask) X(glColorMask) X(glCullFace) X(glFrontFace)         \
    X(glDepthRange) X(glPointSize) X(glLineWidth) X(glGetError) X(glGetString) X(glGetIntegerv) X(glPixelStorei)      \
    X(glReadPixels) X(glGenTextures) X(glDeleteTextures) X(glBindTexture) X(glActiveTexture) X(glTexImage2D)          \
    X(glTexSubImage2D) X(glCompressedTexImage2D) X(glTexParameteri) X(glTexParameterf) X(glCopyTexSubImage2D)         \
    X(glGenBuffers) X(glDeleteBuffers) X(glBindBuffer) X(glBufferData) X(glBufferSubData) X(glGenVertexArrays)        \
    X(glBindVertexArray) X(glDeleteVertexArrays) X(glVertexAttrib1f) X(glVertexAttrib4f)                             \
    X(glEnableVertexAttribArray) X(glDisableVertexAttribArray) X(glVertexAttribPointer) X(glVertexAttribIPointer)    \
    X(glDrawArrays) X(glDrawElements) X(glCreateShader) X(glShaderSource) X(glCompileShader) X(glGetShaderiv)        \
    X(glGetShaderInfoLog) X(glDeleteShader) X(glCreateProgram) X(glAttachShader) X(glBindAttribLocation)             \
    X(glLinkProgram) X(glGetProgramiv) X(glGetProgramInfoLog) X(glUseProgram) X(glDeleteProgram)                     \
    X(glGetUniformLocation) X(glGetUniformBlockIndex) X(glUniformBlockBinding) X(glBindBufferBase) X(glUniform1i)    \
    X(glUniform1iv) X(glUniform4fv) X(glUniform4iv) X(glUniformMatrix4fv) X(glGenFramebuffers)                       \
    X(glDeleteFramebuffers) X(glBindFramebuffer) X(glFramebufferTexture2D) X(glGenRenderbuffers)                     \
    X(glDeleteRenderbuffers) X(glBindRenderbuffer) X(glRenderbufferStorage) X(glFramebufferRenderbuffer)             \
    X(glCheckFramebufferStatus) X(glBlitFramebuffer) X(glMapBufferRange) X(glUnmapBuffer) X(glFenceSync)             \
    X(glClientWaitSync) X(glDeleteSync) X(glFlush)

struct GLFuncs {
#define GL_FUNC_FIELD(name) decltype(&::name) name;
    GL_FUNCS(GL_FUNC_FIELD)
#undef GL_FUNC_FIELD
};

/** The loaded entry points; valid after GL_Load. */
extern GLFuncs gl;

/**
 * Look every entry point up through SDL's GL loader with the context current.
 * The first one missing is fatal: "OpenGL function %s missing (OpenGL 3.3 required)".
 */
void GL_Load();
