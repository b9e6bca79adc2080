// The one translation unit that holds stb_vorbis and stb_image_write.
#include <stb_vorbis.c>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
