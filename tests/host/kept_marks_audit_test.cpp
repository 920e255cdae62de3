// The kept marks audit: made once per module image and tolerance in a process, whoever asks
// and from whichever thread, and the same as an audit made afresh.
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "host/check/marks_audit.h"
#include "tests/support/module_files.h"

namespace qel::host {
namespace {

TEST(KeptMarksAudit, OneAuditAnImageAndToleranceWhoeverAsksAndFromAnyThread) {
    if (!test::module_built("Qel_Oil") || !test::module_built("Qel_RPM")) GTEST_SKIP() << "modules not built";
    const PeImage oil = PeImage::read_file(test::module_path("Qel_Oil"));
    const PeImage oil_again = PeImage::read_file(test::module_path("Qel_Oil"));  // another copy of the same bytes
    const PeImage rpm = PeImage::read_file(test::module_path("Qel_RPM"));
    std::vector<std::future<std::shared_ptr<const MarksAudit>>> asked;
    for (int i = 0; i < 6; ++i)
        asked.push_back(std::async(std::launch::async, [&, i] { return kept_marks_audit(i % 2 ? oil : oil_again); }));
    const std::shared_ptr<const MarksAudit> first = kept_marks_audit(oil);
    for (auto& a : asked) EXPECT_EQ(a.get().get(), first.get());
    EXPECT_NE(kept_marks_audit(rpm).get(), first.get());
    const std::shared_ptr<const MarksAudit> looser = kept_marks_audit(oil, 2.5);
    EXPECT_NE(looser.get(), first.get());
    EXPECT_EQ(looser->tolerance.amount, 2.5);
    EXPECT_EQ(kept_marks_audit(oil, 2.5).get(), looser.get());

    // What it keeps is what an audit made now finds.
    const MarksAudit fresh = audit_marks(oil, read_module_records(oil));
    ASSERT_EQ(fresh.needles.size(), first->needles.size());
    ASSERT_EQ(fresh.needles.size(), 3u);
    for (size_t i = 0; i < fresh.needles.size(); ++i) {
        const NeedleMarks &a = fresh.needles[i], &b = first->needles[i];
        EXPECT_EQ(a.address, b.address);
        ASSERT_EQ(a.marks.size(), b.marks.size());
        ASSERT_GT(a.marks.size(), 5u);
        for (size_t m = 0; m < a.marks.size(); ++m) EXPECT_EQ(a.marks[m].mark.degrees, b.marks[m].mark.degrees);
        EXPECT_EQ(a.scale.readable(), b.scale.readable());
    }
}

}  // namespace
}  // namespace qel::host
