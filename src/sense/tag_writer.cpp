#include "sense/tag_writer.h"

namespace corvak::sense {

// No sense tags are derived yet: the chips come with the frame vectors.
void write_sense_tags(db::Connection&) {}

}  // namespace corvak::sense
