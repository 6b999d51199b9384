#pragma once
// The built commands, one group per owning module. Each group lives in its
// module's own file so that wiring one subsystem never edits another's list;
// the command table asks every group for a name.
#include <span>
#include <string_view>

#include "app/dispatcher.h"

namespace corvak::komut {

struct BuiltCommand {
  std::string_view name;
  app::Handler handler;
  bool own_thread = false;  // see Command::own_thread
};

struct CommandGroup {
  std::string_view name;
  std::span<const BuiltCommand> (*commands)();
};

std::span<const komut::CommandGroup> command_groups();

// lib: log, page measurements, quit confirmation.
std::span<const komut::BuiltCommand> runtime_commands();

// komut/kabuk.cpp: commands of the shell and the catalogue at run time
// (dispatcher-internal commands, notifications, theme, settings).
std::span<const BuiltCommand> kabuk_commands();
// komut/isler.cpp: catalogue backups, restore, snapshots, storage.
std::span<const BuiltCommand> isler_commands();
// komut/katalog/: catalogue organisation (states, ratings, notes, titles,
// tags, collections), each edit with its undo group.
namespace katalog {
std::span<const BuiltCommand> katalog_commands();
}
// komut/masaustu.cpp: desktop-side commands of the shell and runtime.
std::span<const BuiltCommand> masaustu_commands();
// komut/makine.cpp: the analysis machine's jobs, channels and models.
std::span<const BuiltCommand> makine_commands();
// komut/tarama/: scanning, video list, sources, cameras, volumes.
namespace tarama {
std::span<const BuiltCommand> tarama_commands();
}
// komut/aktarim.cpp: offload, import, transfer queue, half-done transfers.
std::span<const BuiltCommand> aktarim_commands();
// komut/mhl.cpp: hash-list verification and repair.
std::span<const BuiltCommand> mhl_commands();
// komut/kopya.cpp: duplicate copies, copies across volumes, quick copy.
std::span<const BuiltCommand> kopya_commands();
// komut/telefon.cpp: the phone commands (thumbnails, files already at a target).
std::span<const BuiltCommand> telefon_commands();
// komut/ses_izi.cpp: the player's sound traces.
std::span<const BuiltCommand> ses_izi_commands();
// komut/birim.cpp: the import screen's list of sources and ejecting a volume.
std::span<const BuiltCommand> birim_commands();
// komut/gozat/: folder browsing, the import view's cameras and covers, the
// incoming-media watch.
namespace gozat {
std::span<const BuiltCommand> gozat_commands();
}
// komut/disa_aktarma/: the export screen's plan preview, profiles and scopes.
namespace disa_aktarma {
std::span<const BuiltCommand> disa_aktarma_commands();
}
// komut/arama/: the search, dropping a search, the channels' coverage.
namespace arama {
std::span<const BuiltCommand> arama_commands();
}
// komut/arama/degerlendirme.cpp: exclusions, saved searches, ground truth,
// the exam and the visual score report.
namespace arama {
std::span<const BuiltCommand> arama_degerlendirme_commands();
}
// komut/klipte_ara/: searching inside one clip and cancelling it.
namespace klipte_ara {
std::span<const BuiltCommand> klipte_ara_commands();
}
// komut/arama/hazirlik.cpp: running the analyses search needs in the foreground.
namespace arama {
std::span<const BuiltCommand> arama_hazirlik_commands();
}
// komut/konusma/: the speech languages and their follow-ups.
namespace konusma {
std::span<const BuiltCommand> konusma_commands();
}
// komut/konusma/transcript.cpp: a clip's transcript shown, corrected and saved.
namespace konusma {
std::span<const BuiltCommand> konusma_transcript_commands();
}
// komut/konusma/indirmeler.cpp: model downloads left half-way.
namespace konusma {
std::span<const BuiltCommand> konusma_indirme_commands();
}
// komut/link/: clip ranges, camera markers, chapters, link settings, camera clocks.
namespace link {
std::span<const BuiltCommand> link_commands();
}
// komut/eslik.cpp: the companion link's QR code.
std::span<const BuiltCommand> eslik_commands();
// komut/iphone.cpp: the companion's pairing window, status and forgetting phones.
std::span<const BuiltCommand> iphone_commands();
// komut/iphone_paket.cpp: the companion's scope choice and giving up a package.
std::span<const BuiltCommand> iphone_package_commands();
// komut/eklenti/: plugin switches, capabilities, packages.
namespace eklenti {
std::span<const BuiltCommand> eklenti_commands();
}
// komut/uretim/: preview copies on demand, their cancel, the heavy-clip job, path repair.
namespace uretim {
std::span<const BuiltCommand> uretim_commands();
}
// komut/kare_yakalama.cpp: still frames, their proposed names, frame times.
std::span<const BuiltCommand> kare_yakalama_commands();
// komut/lut.cpp: importing, selecting and reading back the LUT copy.
std::span<const BuiltCommand> lut_commands();
// komut/yerel_oynatici.cpp: the native player under the web view.
std::span<const BuiltCommand> yerel_oynatici_commands();
// komut/sense.cpp: the viewing priority, the model installation's state, forgetting the analysis,
// folder names.
std::span<const BuiltCommand> sense_commands();

// komut/alfa.cpp: usage-measurement consent and page counters, the
// performance ledger's report, the built-in benchmark.
std::span<const BuiltCommand> alfa_commands();
// komut/recall/: earlier decisions recognised, memory copies, the closing summary.
namespace recall {
std::span<const BuiltCommand> recall_commands();
}
// komut/geri_bildirim.cpp: the crash record, the previous run's end, feedback.
std::span<const BuiltCommand> geri_bildirim_commands();
// komut/sifirlama.cpp: the factory reset and clearing the library.
std::span<const BuiltCommand> sifirlama_commands();
// komut/acik_kaynak.cpp: the shipped licence texts for the notices window.
std::span<const BuiltCommand> acik_kaynak_commands();
// komut/guncelleme.cpp: the update checks, the package download, its status, cancel and install.
std::span<const BuiltCommand> guncelleme_commands();

}  // namespace corvak::komut
