# cmake -DDIR=<folder or empty> -DOUT=<file.cpp> -P SeedModelList.cmake
# Writes the seed list of the model files an install ships: one entry per
# file with its exact size and SHA-256. Each file must have the size the
# application expects. Without a folder the list is empty, so an install
# never takes a shipped file it cannot prove.
set(entries
  "ggml-large-v3-turbo-q5_0.bin=574041195"
  "silero-vad-v5.1.2.onnx=2327524"
  "siglip2-base-p16-384/vision.onnx=372975112"
  "siglip2-base-p16-384/text.onnx=564862230"
  "siglip2-base-p16-384/tokenizer.json=34363039"
  "multilingual-e5-small/model.onnx=470268510"
  "multilingual-e5-small/tokenizer.json=17082730")
set(list "[]")
if(DIR)
  # Every size first, so a wrong file fails the build before any hashing.
  foreach(entry ${entries})
    string(REPLACE "=" ";" parts "${entry}")
    list(GET parts 0 name)
    list(GET parts 1 size)
    set(file "${DIR}/${name}")
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "seed model missing: ${file}")
    endif()
    file(SIZE "${file}" actual)
    if(NOT actual EQUAL size)
      message(FATAL_ERROR "seed model ${name} has ${actual} bytes, expected ${size}")
    endif()
  endforeach()
  set(items "")
  foreach(entry ${entries})
    string(REPLACE "=" ";" parts "${entry}")
    list(GET parts 0 name)
    list(GET parts 1 size)
    file(SHA256 "${DIR}/${name}" digest)
    string(TOLOWER "${digest}" digest)
    list(APPEND items "{\"ad\":\"${name}\",\"boyut\":${size},\"sha256\":\"${digest}\"}")
  endforeach()
  string(JOIN "," joined ${items})
  set(list "[${joined}]")
endif()
set(text "// Generated at build time; do not edit.\n#include <string_view>\n\nnamespace corvak::sense {\nextern const std::string_view seed_model_list;\nconst std::string_view seed_model_list = R\"corvak(${list})corvak\";\n}  // namespace corvak::sense\n")
include(${CMAKE_CURRENT_LIST_DIR}/WriteIfChanged.cmake)
corvak_write_if_changed(${OUT} "${text}")
