/*
 * Builds the not-answering error text from the volume's name, taken from its mount path.
 */
#include "komut/not_answering.h"

#include "platform/volumes.h"
#include "runtime/error_text.h"

namespace corvak::komut {

std::string volume_not_answering(const std::filesystem::path& volume) {
  return error_key_message("makine.yanit_vermiyor", {{"kart", volume_name_of(volume)}});
}

}  // namespace corvak::komut
