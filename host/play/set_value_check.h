// set_value_check.h - a token value set by hand that lies far outside the dial of a needle
// reading it: more than the span of the needle's table beyond either end, in the dial's
// unit. Such a value was most often meant in the dial's unit (80 for 80 degC, where the token
// is in degR, which puts the needle at rest with no word said); the warning names the value
// in the dial's unit and, where the same number read in the dial's unit lies on the dial,
// the setting that was likely meant. A needle whose code converts into a unit that cannot
// be named is left alone: its dial's unit is not known.
#ifndef QEL_HOST_PLAY_SET_VALUE_CHECK_H
#define QEL_HOST_PLAY_SET_VALUE_CHECK_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/panel/gauge_inputs.h"
#include "host/play/panel_probe.h"

namespace qel::host {

// "416=80 is -228.7 °C; the Qel_Oil oil temperature dial shows 0 to 100 °C: did you mean
// --set 416=635.67?", or none where `host_value` (in the token's host unit) lies near the
// dial. The dial is named as a pilot knows it, by its gauge and its token's quantity.
std::optional<std::string> far_outside_dial(const std::string& gauge_name, const NeedleProbe& needle,
                                            double host_value);

// Each setting of `settings` that lies far outside the dial of a needle of `module` reading
// it, with far_outside_dial's words; the dials' units are found only where a setting reaches
// a needle.
struct FarSetting {
    uint32_t token = 0;
    std::string why;
};
std::vector<FarSetting> far_outside_dials(GaugeModule& module, const std::vector<TokenSetting>& settings);

}  // namespace qel::host

#endif
