// corvak-eslik-kapi: advertises the companion services on the local network
// and relays phone connections to the application's loopback listeners.
// Commands arrive as JSON lines on stdin, events leave as JSON lines on stdout.
#include <csignal>
#include <iostream>
#include <thread>

#include "avahi_ilanci.h"
#include "event_loop.h"
#include "kapi.h"
#include "protocol.h"

using namespace corvak::tools::eslik_kapi;

int main() {
  // A phone that vanishes mid-write must give an error, not end the gateway.
  std::signal(SIGPIPE, SIG_IGN);

  static SteadyClock clock;
  static EventLoop loop(clock);
  static StdoutOlayYazici yazici;
  if (!loop.ok()) yazici.cik();
  static AvahiIlanci ilanci(loop);
  // Never released: the process ends by "cik" or the end of input.
  static Kapi* kapi = new Kapi(Kapi::Baglam{loop, yazici, ilanci, [] { yazici.cik(); }});

  std::thread input([] {
    corvak::tools::for_each_line(std::cin, [](const std::string& line) {
      auto parsed = corvak::tools::parse_line(line);
      if (!parsed.value || !parsed.value->is_object()) return true;
      auto komut = parsed.value->find("komut");
      if (komut == parsed.value->end() || !komut->is_string()) return true;
      loop.post([komut = komut->get<std::string>(), nesne = std::move(*parsed.value)] {
        kapi->isle(komut, nesne);
      });
      return true;
    });
    // End of input: the commands already read run first, so a line written
    // together with the end still gets its answer.
    loop.post([] { yazici.cik(); });
  });
  input.detach();

  loop.run();
  return 0;
}
