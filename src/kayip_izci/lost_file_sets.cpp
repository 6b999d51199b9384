#include "kayip_izci/lost_file_sets.h"

#include <utility>

#include "runtime/guarded.h"

namespace corvak::kayip_izci {
namespace {

Guarded<FileIdSet>& missing_set() {
  static Guarded<FileIdSet> set;
  return set;
}

Guarded<FileIdSet>& unreadable_set() {
  static Guarded<FileIdSet> set;
  return set;
}

FileIdSet copy_of(Guarded<FileIdSet>& set) {
  auto held = set.lock();
  if (!held) return {};
  return **held;
}

void replace(Guarded<FileIdSet>& set, FileIdSet ids) {
  if (auto held = set.lock()) **held = std::move(ids);
}

}  // namespace

FileIdSet missing_file_ids() { return copy_of(missing_set()); }
FileIdSet unreadable_file_ids() { return copy_of(unreadable_set()); }
void replace_missing_file_ids(FileIdSet ids) { replace(missing_set(), std::move(ids)); }
void replace_unreadable_file_ids(FileIdSet ids) { replace(unreadable_set(), std::move(ids)); }

}  // namespace corvak::kayip_izci
