# Compiles the shaders the SDL GPU renderer carries: each GLSL file to SPIR-V
# (glslangValidator; a Vulkan target defines VULKAN) and that to Metal source (spirv-cross),
# and writes OUT, a C++ source holding both as data.
#   SHADERS: name=stage=path entries separated by "|"; WORK: scratch folder.
string(REPLACE "|" ";" entries "${SHADERS}")
file(MAKE_DIRECTORY ${WORK})
set(text "// Generated from src/port/shaders at build time; edit the shaders there.\n#include \"gpu_shaders.h\"\n")
foreach(entry ${entries})
  string(REPLACE "=" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 stage)
  list(GET parts 2 path)
  file(READ ${path} body)
  # A copy of its own: a generated input lies in WORK under the name the
  # copy would otherwise take, and a second run would put its line on twice.
  file(WRITE ${WORK}/${name}.vulkan.${stage} "#version 450\n${body}")
  execute_process(COMMAND ${GLSLANG} -V --target-env vulkan1.0 -S ${stage}
                          -o ${WORK}/${name}.spv ${WORK}/${name}.vulkan.${stage}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "glslangValidator failed on ${path}:\n${log}")
  endif()
  execute_process(COMMAND ${SPIRVCROSS} --msl --msl-version 20000 --output ${WORK}/${name}.metal ${WORK}/${name}.spv
                  RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "spirv-cross failed on ${name}.spv:\n${log}")
  endif()
  file(READ ${WORK}/${name}.spv hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR bytes "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  file(READ ${WORK}/${name}.metal msl)
  string(APPEND text "static const unsigned char ${name}_spv[] = {${hex}};\n"
                     "extern const GPUShaderCode gpu_${name};\n"
                     "const GPUShaderCode gpu_${name} = {${name}_spv, ${bytes}, R\"zoltmsl(${msl})zoltmsl\"};\n")
endforeach()
file(WRITE ${OUT}.tmp "${text}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.tmp ${OUT})
