/*
 * Runs an installed plugin's program over clips in batches and collects its answers as proposals,
 * without writing them to the catalogue. The worker checks readiness and scope, loads the clips,
 * creates a private work folder, and then for each batch builds the inputs, starts the sandboxed
 * program and validates the response. Results gather across batches and are merged once at the
 * end. Catalogue locks are taken in short blocks that end before a program starts. Two scope
 * guards clean up on every return: one removes the work folder, the other closes the progress row.
 */
#include "plugin/runs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>

#include "app/app_state.h"
#include "kare/frames.h"
#include "katalog/annotations.h"
#include "makine/candidates.h"
#include "makine/progress.h"
#include "platform/path_queries.h"
#include "plugin/calistirma/sandbox.h"
#include "plugin/cancel_requests.h"
#include "plugin/store.h"
#include "runtime/error_text.h"
#include "runtime/files.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "sense/frame_vector_cache.h"

namespace corvak::plugin {
namespace {

namespace fs = std::filesystem;

// Shared by all runs in this process, so two runs of the same plugin at the same time draw
// different folder numbers.
std::atomic<std::uint64_t> g_work_sequence{0};

bool contains(const std::vector<std::string>& list, std::string_view word) {
  return std::ranges::find(list, word) != list.end();
}

// Allows the same characters as is_valid_plugin_id but sets no length limit. The id becomes part
// of a path, so separators and dots must not get through.
bool work_id_allowed(std::string_view id) {
  return !id.empty() && std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

// Goes through list_installed_plugins on each call and compares ids exactly. The result is the
// caller's own record, independent of the list.
std::optional<plugin::KuruluEklenti> installed_plugin(std::string_view id) {
  for (auto& p : plugin::list_installed_plugins())
    if (p.tanim.id == id) return std::move(p);
  return std::nullopt;
}

// The job row of the run: each batch reports the clips before it, and every
// ending closes the row, so a failed run never leaves it standing (it keeps
// updates refused and the quit warning up).
class RunProgress {
 public:
  // Nothing is reported until the first batch call, so a run refused before that leaves no row to
  // close.
  RunProgress(app::App* app, std::string name) : app_(app), name_(std::move(name)) {}
  // Covers the early error returns: if a batch was reported and neither finished nor cancelled
  // followed, the row is closed here with 1 of 1.
  ~RunProgress() {
    if (open_) send("", 1, 1);
  }
  RunProgress(const RunProgress&) = delete;
  RunProgress& operator=(const RunProgress&) = delete;
  void batch(std::uint64_t done, std::uint64_t total) {
    open_ = true;
    send(name_, done, total);
  }
  void finished(std::uint64_t total) {
    send(name_, total, total);
    open_ = false;
  }
  void cancelled() {
    send("", 1, 1);
    open_ = false;
  }

 private:
  void send(std::string current, std::uint64_t done, std::uint64_t total) {
    makine::report_progress(
        app_, {.current = std::move(current), .kind = "plugin", .done = done, .total = total});
  }
  app::App* app_;
  std::string name_;
  bool open_ = false;
};

// Owns the work folder for the length of a run. It is not copyable, since a destroyed copy would
// delete the folder while the run still uses it.
class WorkFolder {
 public:
  explicit WorkFolder(fs::path path) : path_(std::move(path)) {}
  ~WorkFolder() { remove_plugin_work_folder(path_); }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

// Decides which scope name a run gets and whether the plugin's declared scopes permit it, then
// parses the needs. Absent ids mean the whole archive, which must be declared explicitly. One id
// prefers clip and falls back to selected; several ids need selected. A plugin that declares no
// scopes may still run on given ids, but not on the archive.
std::expected<RunScope, std::string> check_run_scope(
    const std::vector<std::string>& scopes, const std::vector<std::string>& needs,
    const std::optional<std::vector<std::int64_t>>& ids) {
  RunScope out;
  if (ids) {
    // Repeats are removed before the size is looked at, keeping the first position: ids 7, 7 count
    // as one clip and can run under the clip scope.
    std::vector<std::int64_t> unique;
    std::set<std::int64_t> seen;
    for (const std::int64_t id : *ids)
      if (seen.insert(id).second) unique.push_back(id);
    out.ids = std::move(unique);
  }
  auto parsed = plugin::parse_plugin_scopes(scopes);
  if (!parsed) return std::unexpected(parsed.error());
  const std::vector<std::string>& s = *parsed;
  if (!out.ids) {
    if (s.empty())
      return std::unexpected(std::string(
          "Bu eski eklenti çalışma kapsamı bildirmiyor. Çalıştırmadan önce en az bir klip seç."));
    if (!contains(s, "archive"))
      return std::unexpected(
          std::string("Bu eklenti tüm arşiv üzerinde çalışmak için izin istemedi."));
    out.scope = "archive";
  } else if (out.ids->size() == 1) {
    if (s.empty() || contains(s, "clip"))
      out.scope = "clip";
    else if (contains(s, "selected"))
      out.scope = "selected";
    else
      return std::unexpected(
          std::string("Bu eklenti tek klip üzerinde çalışmak için izin istemedi."));
  } else if (s.empty()) {
    out.scope = "selected";
  } else if (out.ids->empty()) {
    return std::unexpected(std::string("Seçili klip kapsamı boş olamaz."));
  } else if (contains(s, "selected")) {
    out.scope = "selected";
  } else {
    return std::unexpected(
        std::string("Bu eklenti seçili klipler üzerinde çalışmak için izin istemedi."));
  }
  auto wanted = plugin::parse_plugin_needs(needs);
  if (!wanted) return std::unexpected(wanted.error());
  out.needs = *wanted;
  return out;
}

// Absent kinds and an empty list differ: absent is passed on as no choice, while an empty list is
// refused. Unknown kinds are refused and repeats dropped.
std::expected<std::optional<std::vector<std::string>>, std::string> parse_proposal_kinds(
    const std::optional<std::vector<std::string>>& kinds) {
  if (!kinds) return std::optional<std::vector<std::string>>();
  if (kinds->empty()) return std::unexpected(std::string("En az bir öneri türü seçilmelidir."));
  std::vector<std::string> out;
  for (const std::string& kind : *kinds) {
    if (!is_proposal_kind(kind))
      return std::unexpected(fill_in("Eklenti desteklenmeyen '{}' öneri türüyle çağrıldı.", kind));
    if (!contains(out, kind)) out.push_back(kind);
  }
  return std::optional(std::move(out));
}

// Creates a folder named from plugin id, process id and sequence number, such as demo-4321-1,
// under the given root or the application's work folder. The caller owns it and must remove it.
std::expected<fs::path, std::string> make_plugin_work_folder(std::string_view plugin_id,
                                                             const std::optional<fs::path>& root) {
  const fs::path base = root ? *root : app_support_dir() / "work";
  std::error_code ec;
  fs::create_directories(base, ec);
  if (ec) return std::unexpected("Eklenti çalışma kökü oluşturulamadı: " + ec.message());
  if (!work_id_allowed(plugin_id))
    return std::unexpected(std::string("Eklenti çalışma alanı için kimlik geçersiz."));
  // A name can already exist, for example left behind by an earlier process with the same id. Each
  // attempt takes a new sequence number, and an error other than an existing name ends the search
  // at once.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::uint64_t seq = g_work_sequence.fetch_add(1) + 1;
    const fs::path folder =
        base / fill_in("{}-{}-{}", plugin_id, static_cast<std::int64_t>(::getpid()), seq);
    // mkdir fails on an existing name, so success proves that this call made the folder and that
    // no old content is in it.
    if (::mkdir(folder.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return std::unexpected("Eklenti çalışma alanı oluşturulamadı: " +
                             std::string(std::strerror(errno)));
    }
    // The mode given to mkdir is reduced by the process umask; setting it again ensures the owner
    // has full access and others have none.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) {
      fs::remove_all(folder);
      return std::unexpected("Eklenti çalışma izni ayarlanamadı: " + ec.message());
    }
    return folder;
  }
  return std::unexpected(std::string("Eklenti için benzersiz çalışma alanı oluşturulamadı."));
}

// A failed removal is logged and not returned, because this runs from a destructor and must not
// replace the result of the run.
void remove_plugin_work_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec)
    write_log_line(kLogWarning, fill_in("eklenti geçici çalışma alanı temizlenemedi ({}): {}",
                                        folder.string(), ec.message()));
}

// Prepares the request entries of one batch and gathers the frame files made along the way. On
// success the caller takes over frame_files and must release them after the program has ended.
std::expected<BatchInputs, std::string> build_batch_inputs(
    std::span<const RunClip> clips, const plugin::calistirma::PluginClipContext& context) {
  BatchInputs out;
  for (const RunClip& clip : clips) {
    auto one = plugin::calistirma::next_plugin_clip(clip, context, out.frame_files);
    if (!one) {
      // The caller receives no BatchInputs on failure, so the frame files of the earlier clips are
      // handed over for cleanup here.
      std::vector<fs::path> made(out.frame_files.begin(), out.frame_files.end());
      kare::frame_temp_dirs(made);
      return std::unexpected(one.error());
    }
    out.clips.push_back(std::move(*one));
  }
  return out;
}

// Runs the program once for one prepared request. The plugin is looked up again on each call, so
// one that is uninstalled between batches gives an error instead of a start from an old record.
runtime::Expected<std::string> run_plugin_program(
    std::string_view plugin_id, std::string request, std::uint64_t timeout_s,
    const plugin::calistirma::PluginProgressContext& progress) {
  const auto found = installed_plugin(plugin_id);
  if (!found) return std::unexpected(std::string("Eklenti kurulu değil."));
  if (!found->tanim.komut) return std::unexpected(std::string("Bu eklenti bir program içermiyor."));
  const std::string& komut = *found->tanim.komut;
  // The command must be a plain file name, so that joining it to the plugin folder cannot lead
  // outside that folder.
  if (komut.find('/') != std::string::npos || komut.find('\\') != std::string::npos ||
      komut.find("..") != std::string::npos)
    return std::unexpected(std::string("Eklenti komutu geçersiz."));
  const fs::path folder = found->dir;
  const fs::path program = folder / komut;
  std::error_code ec;
  if (!fs::is_regular_file(program, ec))
    return std::unexpected("Eklenti programı bulunamadı: " + komut);
  // The check reads the request and yields the paths that the sandbox command is built with. It
  // has to come before the request is moved into the process call.
  auto paths = plugin::calistirma::check_sandbox_input(request, folder);
  if (!paths) return std::unexpected(paths.error());
  // Without a working sandbox the program does not start at all.
  auto command = plugin::calistirma::build_sandbox_command(program, folder, *paths);
  if (!command) return std::unexpected(command.error());
  auto out = plugin::calistirma::run_plugin_process(plugin_id, *command, std::move(request),
                                                    timeout_s, progress);
  // Reached on success, failure and cancellation alike, so a stop request that ended this process
  // does not also end the next one.
  plugin::forget_plugin_cancel(plugin_id);
  return out;
}

// Reasons are keyed by the proposed text. When a tag and a note have the same text they share one
// entry, and the reason added last is kept.
void add_proposal_evidence(const plugin::calistirma::ProposedText& proposed,
                           std::map<std::string, std::string>& evidence) {
  if (proposed.reason) evidence[proposed.text] = *proposed.reason;
}

// Moves the files a plugin left at the top of its work folder into a new folder under the output
// root. An empty result means nothing was delivered, whether there were no files, a limit was
// passed or the move failed. It must run before the work folder is removed.
std::optional<fs::path> move_plugin_outputs(const fs::path& work, std::string_view plugin_id,
                                            std::uint64_t secs, const fs::path& output_root) {
  std::vector<fs::path> kept;
  std::uintmax_t bytes = 0;
  std::error_code ec;
  fs::directory_iterator it(work, ec);
  if (ec) return std::nullopt;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    // Hidden names, folders and symbolic links are skipped. A link would otherwise let a file from
    // elsewhere count as output.
    if (name.starts_with(".") || !entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
    kept.push_back(entry.path());
    bytes += entry.file_size(ec);
    // The limits are checked while collecting, before anything is moved, so passing one leaves no
    // partial delivery behind.
    if (kept.size() > kMostOutputFiles || bytes > kMostOutputBytes) {
      write_log_line(kLogWarning,
                     fill_in("eklenti '{}' çıktı sınırını aştı; çıktı taşınmadı", plugin_id));
      return std::nullopt;
    }
  }
  if (kept.empty()) return std::nullopt;

  fs::create_directories(output_root, ec);
  // Made exclusively: a second run of the same plugin in the same second
  // gets a folder of its own instead of replacing the first one's files.
  const std::string base = fill_in("{}-{}", plugin_id, secs);
  fs::path folder;
  // The first try uses the plain name and later ones add a number: demo-1700000000, then
  // demo-1700000000-2. Errors other than an existing name stop the loop, since another name would
  // not cure them.
  for (int n = 1; n < 1000 && folder.empty(); ++n) {
    const fs::path candidate = output_root / (n == 1 ? base : fill_in("{}-{}", base, n));
    if (::mkdir(candidate.c_str(), 0700) == 0)
      folder = candidate;
    else if (errno != EEXIST)
      break;
  }
  if (folder.empty()) {
    write_log_line(kLogWarning, fill_in("eklenti çıktı klasörü açılamadı: {}",
                                        std::string(std::strerror(errno))));
    return std::nullopt;
  }
  std::size_t arrived = 0;
  for (const fs::path& file : kept) {
    const fs::path target = folder / file.filename();
    fs::rename(file, target, ec);
    // A rename cannot cross file systems, so a copy is tried next. It overwrites ec, which means
    // the check below sees the outcome of the last attempt. The source of a copy stays behind and
    // goes with the work folder.
    if (ec) fs::copy_file(file, target, ec);
    if (ec) {
      write_log_line(kLogWarning,
                     fill_in("eklenti çıktısı taşınamadı ({}): {}", file.string(), ec.message()));
      // One file that cannot be moved does not hold back the others; the folder is still returned
      // if at least one arrived.
      continue;
    }
    ++arrived;
  }
  if (arrived == 0) {
    // No file arrived, so the new folder is removed instead of being reported as output.
    fs::remove(folder, ec);
    return std::nullopt;
  }
  write_log_line(kLogInfo, fill_in("eklenti '{}' {} çıktı dosyası bıraktı: {}", plugin_id,
                                   static_cast<std::uint64_t>(arrived), folder.string()));
  return folder;
}

// Flattens the proposals per clip into one list, attaches names, previous values and reasons, and
// counts what is offered. The counts describe proposals, not changes made, and run_id is not set
// here.
EklentiSonucu build_run_result(
    const std::vector<RunClip>& clips,
    const std::map<std::int64_t, plugin::calistirma::ClipProposals>& proposals,
    const std::vector<RunIssueText>& issues, std::vector<RunIssue> missing,
    std::optional<std::string> message, std::optional<std::string> output_folder, bool cancelled) {
  // The map points into clips, so the vector must stay unchanged while the result is built.
  std::map<std::int64_t, const RunClip*> by_id;
  for (const RunClip& clip : clips) by_id.emplace(clip.id, &clip);
  // Prefers the title over the file name; an id outside this run gives an empty name.
  auto name_of = [&](std::int64_t id) -> std::string {
    const auto it = by_id.find(id);
    if (it == by_id.end()) return {};
    return it->second->title ? *it->second->title : it->second->name;
  };

  EklentiSonucu r;
  for (const auto& [id, p] : proposals) {
    const RunClip* clip = by_id.contains(id) ? by_id.at(id) : nullptr;
    // Both sides are compared in the form fold_tag_name gives them, so a tag the clip already has
    // is recognised by its folded name and not offered again.
    std::set<std::string> current_tags;
    if (clip)
      for (const std::string& t : clip->tags) current_tags.insert(katalog::fold_tag_name(t));
    std::map<std::string, std::string> evidence;
    for (const auto& t : p.tags) add_proposal_evidence(t, evidence);
    for (const auto& c : p.collections) add_proposal_evidence(c, evidence);
    if (p.note) add_proposal_evidence(*p.note, evidence);
    auto kanit = [&](const std::string& value) -> std::optional<std::string> {
      const auto it = evidence.find(value);
      return it == evidence.end() ? std::nullopt : std::optional(it->second);
    };
    const std::string name = name_of(id);
    // Remembered so that the clip is counted only if something was added: a clip whose sole
    // proposed tag is already present does not raise the clip count.
    const std::size_t before = r.proposals.size();
    auto offer = [&](std::string kind, std::string value, std::optional<std::string> previous,
                     bool with_kanit) {
      std::optional<std::string> k = with_kanit ? kanit(value) : std::nullopt;
      r.proposals.push_back(
          {id, name, std::move(kind), std::move(value), std::move(previous), std::move(k)});
    };
    for (const auto& t : p.tags) {
      if (current_tags.contains(katalog::fold_tag_name(t.text))) continue;
      offer("tag", t.text, std::nullopt, true);
      ++r.tags;
    }
    for (const auto& c : p.collections) {
      offer("collection", c.text, std::nullopt, true);
      ++r.collections;
    }
    if (p.note) {
      // The previous value lets the offer be shown next to what it would replace. For a clip that
      // is not in this run it stays empty.
      offer("note", p.note->text, clip ? clip->note : std::nullopt, true);
      ++r.notes;
    }
    if (p.rating) {
      std::optional<std::string> previous;
      if (clip && clip->rating) previous = std::to_string(*clip->rating);
      // Ratings travel as text like every other value, and they carry no reason.
      offer("rating", std::to_string(*p.rating), previous, false);
      ++r.ratings;
    }
    if (p.title) {
      offer("title", *p.title, clip ? clip->title : std::nullopt, true);
      ++r.titles;
    }
    for (const auto& f : p.findings) {
      // Time and text share the single value field: a finding at 1500 with the text Gol becomes
      // "1500|Gol". The number comes first, so a bar inside the text does not hide where it
      // starts.
      offer("finding", fill_in("{}|{}", f.start_ms, f.text), std::nullopt, false);
      ++r.findings;
    }
    if (r.proposals.size() > before) ++r.clips;
  }
  // Missing clips are listed before the problems the program reported, and they already carry
  // their names.
  r.issues = std::move(missing);
  for (const RunIssueText& issue : issues)
    r.issues.push_back({issue.clip, name_of(issue.clip), issue.message});
  r.message = std::move(message);
  r.cancelled = cancelled;
  r.cikti_dizini = std::move(output_folder);
  return r;
}

// Performs one whole run. Refusals come first, before any folder or progress row exists.
// Cancelling is not an error: the result is marked and keeps the proposals of finished batches,
// while any other batch failure discards them and returns the error.
std::expected<EklentiSonucu, std::string> run_plugin_worker(
    app::AppState& state, app::App* app, const std::string& plugin_id,
    const std::optional<std::vector<std::int64_t>>& ids,
    const std::optional<std::vector<std::string>>& proposal_kinds) {
  // The stop flag a restore or reset raised stays as it is: it keeps other
  // writers out until that work is done.
  app::CountedScope foreground(state.foreground_requests);

  auto found = installed_plugin(plugin_id);
  if (!found) return std::unexpected(std::string("Eklenti kurulu değil."));
  const plugin::KuruluEklenti& p = *found;
  if (!plugin::is_valid_plugin_id(plugin_id))
    return std::unexpected(error_key_message("error.backend.plugin_missing"));
  if (!p.tanim.komut)
    return std::unexpected(error_key_message("error.backend.plugin_program_missing"));
  // Contract versions from 2 on are refused here, before readiness is evaluated or the catalogue
  // is read.
  if (p.api >= 2) return std::unexpected(error_key_message("error.backend.plugin_too_new"));

  plugin::EklentiHazirligi readiness;
  RunScope scope;
  std::optional<std::vector<std::string>> kinds;
  {
    // The guard lives only in this block. The later blocks lock again, so the catalogue is free
    // while the program runs, which may take as long as the timeout.
    auto db = state.catalogue.lock();
    if (!db) return std::unexpected(std::move(db).error());
    readiness = plugin::evaluate_plugin_readiness(**db, p);
    if (!readiness.runnable)
      return std::unexpected(readiness.reason.value_or("Eklenti şu anda çalıştırılamıyor."));
    auto checked = check_run_scope(p.tanim.scopes, p.tanim.needs, ids);
    if (!checked) return std::unexpected(checked.error());
    scope = std::move(*checked);
    auto parsed = parse_proposal_kinds(proposal_kinds);
    if (!parsed) return std::unexpected(parsed.error());
    kinds = std::move(*parsed);
  }

  std::optional<std::string> model_path;
  // A model path is worked out only when readiness says one is required; otherwise the request
  // goes out without it.
  if (readiness.model_required) {
    std::optional<plugin::ModelSecenegi> option;
    {
      auto db = state.catalogue.lock();
      if (!db) return std::unexpected(std::move(db).error());
      option = plugin::selected_plugin_model(**db, p);
    }
    if (!option)
      return std::unexpected(std::string("Bu eklenti için bir model seçip indirmen gerekiyor."));
    const auto path = plugin::plugin_model_path(p, *option);
    if (!path) return std::unexpected(std::string("Model dosya adı geçersiz."));
    model_path = path->string();
  }

  // Clears a stop request left from an earlier run, which would otherwise cancel this one at its
  // start.
  plugin::forget_plugin_cancel(plugin_id);

  std::vector<RunClip> clips;
  std::vector<RunIssue> missing_issues;
  {
    auto db = state.catalogue.lock();
    if (!db) return std::unexpected(std::move(db).error());
    auto loaded = load_run_clips(**db, scope.ids, scope.needs.transcript, scope.needs.text);
    if (!loaded) return std::unexpected(loaded.error().message);
    // Only explicit ids can be missing. If none of them is left the run is refused; if some are,
    // it goes on with the rest and reports the gaps as issues. An archive run keeps the query's
    // order.
    if (scope.ids) {
      auto ordered = order_clips_by_ids(std::move(*loaded), *scope.ids);
      if (ordered.clips.empty() && !ordered.missing.empty())
        return std::unexpected(error_key_message("error.backend.plugin_clips_missing"));
      if (!ordered.missing.empty()) {
        auto names = read_clip_names(**db, ordered.missing);
        if (!names) return std::unexpected(names.error().message);
        missing_issues = missing_clip_issues(ordered.missing, *names);
      }
      clips = std::move(ordered.clips);
    } else {
      clips = std::move(*loaded);
    }
  }
  // An empty archive or an empty selection is a success with all counts at zero, and the program
  // is not started.
  if (clips.empty()) return EklentiSonucu{};

  std::vector<std::int64_t> clip_ids;
  for (const RunClip& c : clips) clip_ids.push_back(c.id);
  std::map<std::int64_t, std::vector<plugin::calistirma::SimilarClip>> neighbours;
  std::map<std::int64_t, bool> has_visual;
  if (scope.needs.visual) {
    const std::string model = makine::visual_model_id();
    std::vector<sense::FrameVectorEntry> vectors;
    {
      auto db = state.catalogue.lock();
      if (!db) return std::unexpected(std::move(db).error());
      // Unreadable vectors leave the clips without neighbours rather than failing the run.
      if (auto read = sense::load_frame_vectors_for_files(**db, model, clip_ids))
        vectors = std::move(*read);
    }
    neighbours = visual_neighbours(vectors, clip_ids);
    // A clip has a key in neighbours as soon as it has a usable vector, even when its list is
    // empty, so this marks who has a vector and not who has neighbours.
    for (const auto& [id, list] : neighbours) has_visual[id] = true;
  }
  const auto ranks = sharpness_ranks(clips);

  auto made = make_plugin_work_folder(plugin_id);
  if (!made) return std::unexpected(made.error());
  // Takes ownership right after the folder is made, so every later return removes it.
  WorkFolder work(*made);

  // The context holds pointers to ranks, neighbours and has_visual, which must outlive the
  // batches. When visual data is not needed the last two are null, so an unrequested need is not
  // presented as empty data.
  plugin::calistirma::PluginClipContext context{
      .needs = {.transcript = scope.needs.transcript,
                .text = scope.needs.text,
                .frames = scope.needs.frames,
                .visual = scope.needs.visual},
      .work_dir = work.path(),
      .plugin_id = plugin_id,
      .frames = p.frames,
      .sharpness_ranks = &ranks,
      .similarity = scope.needs.visual ? &neighbours : nullptr,
      .has_visual = scope.needs.visual ? &has_visual : nullptr,
  };

  const std::size_t total = clips.size();
  // Rounds up so that a partial batch is counted: were kBatchClips 20, 45 clips would give (45 +
  // 19) / 20 = 3 batches.
  const std::size_t batches = (total + kBatchClips - 1) / kBatchClips;
  RunProgress progress(app, p.tanim.name);
  std::map<std::int64_t, plugin::calistirma::ClipProposals> store;
  std::vector<RunIssueText> issues;
  std::optional<std::string> message;
  bool cancelled = false;
  for (std::size_t i = 0; i < batches; ++i) {
    const std::size_t from = i * kBatchClips;
    progress.batch(from, total);
    // The last batch may be shorter; in that example it starts at 40 and holds the remaining 5.
    // The span borrows from clips, so that vector must not change during the loop.
    const std::span<const RunClip> batch(clips.data() + from, std::min(kBatchClips, total - from));
    auto inputs = build_batch_inputs(batch, context);
    if (!inputs) return std::unexpected(inputs.error());
    plugin::calistirma::PluginRequest request{
        .scope = scope.scope,
        .plugin_dir = p.dir,
        .work_dir = work.path().string(),
        .batch_index = i,
        .batch_count = batches,
        .runtimes = plugin::plugin_runtimes(),
        .model_path = model_path,
        .proposal_kinds = kinds,
        .clips = std::move(inputs->clips),
    };
    auto text = plugin::calistirma::write_plugin_request(request);
    if (!text) {
      // The program has not been started here, but the frames already exist and must be released
      // before returning.
      kare::frame_temp_dirs({inputs->frame_files.begin(), inputs->frame_files.end()});
      return std::unexpected(text.error());
    }
    auto out = run_plugin_program(
        plugin_id, std::move(*text), p.timeout,
        {p.tanim.name, static_cast<std::uint64_t>(from), static_cast<std::uint64_t>(total)});
    // Placed before the result is examined, so the frames are released after success, failure and
    // cancellation alike. Only the clips were moved out of inputs; frame_files is still intact.
    kare::frame_temp_dirs({inputs->frame_files.begin(), inputs->frame_files.end()});
    // Must be tested before the general error below, which would turn a cancellation into a failed
    // run and lose the earlier batches.
    if (!out && out.error().is(runtime::ErrorKind::Cancelled)) {
      progress.cancelled();
      cancelled = true;
      break;
    }
    if (!out) return std::unexpected(out.error().message());

    auto response = plugin::calistirma::parse_plugin_response(*out);
    if (!response) return std::unexpected(response.error());
    std::vector<std::int64_t> batch_ids;
    for (const RunClip& c : batch) batch_ids.push_back(c.id);
    // The answer is checked against the ids of this batch alone, not against all clips of the run.
    auto checked = plugin::calistirma::validate_plugin_response(*response, batch_ids);
    if (!checked) return std::unexpected(checked.error());
    // The run has room for one message, so the first batch that supplies one decides it.
    if (!message) message = *checked;
    for (auto& [clip, proposals] : plugin::calistirma::actions_to_proposals(*response, kinds))
      store[clip] = std::move(proposals);
    // An issue whose text does not survive the cleaning is dropped; the others are kept with the
    // cleaned text.
    for (const auto& issue : response->issues)
      if (auto cleaned = plugin::calistirma::clean_plugin_text(issue.message, 500))
        issues.push_back({issue.clip, *cleaned});
  }

  std::optional<std::string> folder;
  // Outputs of a cancelled run are not moved and disappear with the work folder.
  if (!cancelled) {
    if (auto moved = move_plugin_outputs(work.path(), plugin_id, unix_time_secs(),
                                         app_support_dir() / "eklenti-ciktilari"))
      folder = moved->string();
  }
  EklentiSonucu result = build_run_result(clips, store, issues, std::move(missing_issues),
                                          std::move(message), std::move(folder), cancelled);
  // After a cancellation the row is already closed, and finishing it here would report the full
  // total as done.
  if (!cancelled) progress.finished(total);
  write_log_line(kLogInfo,
                 fill_in("eklenti '{}': {} klip · {} etiket · {} klasör · {} bulgu", plugin_id,
                         result.clips, result.tags, result.collections, result.findings));
  return result;
}

}  // namespace corvak::plugin
