#pragma once
// Test-only commands of the search engine, taken by corvak-driver under
// CORVAK_TEST_HOOKS=1 and answered at once, in request order:
//   __tam_metin {metin, terimler, sinir, konusma, yazi, diller}: the full-text
//     result and every MATCH expression it ran, as {ifade, sinir};
//   __sorgu_kosullari {metin, diller}: the conditions read out of a query;
//   __arama_cekirdegi {terimler, diller, suzgecler, kapsam, konusma, yazi,
//     metin_vektoru, gorsel (a skip code or a vector)}: the query prepared as
//     the search command does, one search_catalogue and the evidence of its
//     ids: the outcome's lists, counts and codes, kosullar and kanitlar.
#include "app/command_call.h"

namespace corvak::komut {

// Answers the call and gives true when it names one of these commands.
bool run_search_test_hook(app::CommandCall& call);

}  // namespace corvak::komut
