#pragma once
// The XMEML version 4 document of an export: a bin of master clips per
// folder, master clips of clips in no folder, and a bin of the planned
// sequences. Scenes, point markers, defects and time-stamped note lines
// travel as markers of the master clips.
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "link/fcpxml.h"
#include "link/klip.h"
#include "link/sozluk.h"

namespace corvak::link {

struct XmemlState {
  std::int64_t counter = 0;
  std::set<std::int64_t> written_files;
  std::map<std::int64_t, std::string> master_clips;  // file id → first master clip id
  std::int64_t next() { return ++counter; }
};

ProjectDocument write_xmeml_project(const LinkSelection& selection, const Sozluk& words);

struct MasterClipText {
  std::string id;
  std::string text;
};
MasterClipText write_xmeml_masterclip(XmemlState& state, const LinkClip& clip, const Sozluk& words,
                                      int indent);
std::string write_xmeml_file(std::set<std::int64_t>& written, const LinkClip& clip, int indent);

struct LinkEntry {
  std::string clip_item;
  bool audio = false;
  std::int64_t track = 1;
  std::int64_t clip_index = 1;
};
std::string write_xmeml_links(const std::vector<LinkEntry>& entries, int indent);

// "[m:s] text" or "[h:m:s] text" as (seconds, text); none for any other line.
struct NoteMark {
  std::int64_t seconds = 0;
  std::string text;
  bool operator==(const NoteMark&) const = default;
};
std::optional<NoteMark> parse_note_line(std::string_view line);

}  // namespace corvak::link
