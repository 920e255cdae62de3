/*
 * Maps a verdict to its printed word, where skip takes the default case, and to whether it fails
 * the check.
 */
#include "host/check/rule_result.h"

namespace qel::host {

const char* verdict_text(Verdict verdict) {
    switch (verdict) {
    case Verdict::pass: return "PASS";
    case Verdict::fail: return "FAIL";
    case Verdict::warn: return "WARN";
    default: return "SKIP";
    }
}

bool verdict_fails(Verdict verdict) { return verdict == Verdict::fail || verdict == Verdict::skip; }

}  // namespace qel::host
