// needle_words.h - how every view words a needle: by the name a pilot knows (its gauge, the
// quantity its token carries and its dial's unit: "Qel_Oil oil pressure, psi"; the columns
// of the frame log keep their names), and what a pilot sees when it is beyond its scale (a
// fact about the engine: "111.3 °C given; the dial ends at 100") or reads apart (a fact
// about the gauge: "reads 67.6 psi for 61.1 given, 6.5 psi high"). The model decides which
// (panel_probe.h); these only say it, once for play's outputs and serve's page alike.
#ifndef QEL_HOST_PLAY_NEEDLE_WORDS_H
#define QEL_HOST_PLAY_NEEDLE_WORDS_H

#include <optional>
#include <string>

#include "host/play/panel_probe.h"

namespace qel::host {

// "Qel_Oil oil pressure, psi"; the needle's own name where its token's quantity is unknown.
std::string needle_label(const std::string& gauge_name, const NeedleProbe& needle);
// A value of the dial as the words write it, with the dial's symbol: "67.6 psi", "2300 rpm".
std::string dial_value_text(double value, const NeedleProbe& needle);
// None unless the view says beyond, or apart (and not beyond).
std::optional<std::string> beyond_words(const NeedleProbe& needle, const NeedleView& view);
std::optional<std::string> apart_words(const NeedleProbe& needle, const NeedleView& view);

}  // namespace qel::host

#endif
