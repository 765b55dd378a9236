/*
 * Feeds small calendar texts held in memory to read_document and compares the handler callbacks,
 * flattened to strings, with an expected list. One list holds begins, properties and ends
 * together, so a single comparison checks order, nesting depth and line numbers. The tests cover a
 * well-formed document, the configured limits, and recovery when a component the handler may skip
 * is broken.
 */
#include <gtest/gtest.h>

#include "ical/reader.hpp"

using namespace pellor::ical;

namespace {

// Records what the reader reports, one line per call.
class Recorder : public Handler {
public:
    // Grows with each callback and is never cleared, so every text that is read needs a fresh
    // recorder.
    std::vector<std::string> calls;
    void begin_component(std::string_view name, size_t depth) override {
        calls.push_back("begin " + std::string(name) + " " + std::to_string(depth));
    }
    void property(const ContentLine& line, size_t depth) override {
        // The number after @ is the line in the file, not a count of content lines. The quotes
        // added around the value below make leading, trailing or doubled spaces visible in a
        // failed comparison.
        std::string s = "prop " + line.name + " " + std::to_string(depth) + " @" + std::to_string(line.line_number);
        for (const auto& p : line.params) s += " [" + p.name + "=" + std::string(p.value) + "]";
        s += " '" + std::string(line.value) + "'";
        calls.push_back(s);
    }
    void end_component(std::string_view name, size_t depth) override {
        calls.push_back("end " + std::string(name) + " " + std::to_string(depth));
    }
};

TEST(IcsReader, ReportsComponentsAndPropertiesInOrder) {
    Recorder r;
    auto err = read_document(
        "BEGIN:VCALENDAR\r\n"
        "x-wr-calname;x-a=1;X-B=\"q;u:o,t\",plain:My \r\n  calendar\r\n"
        "BEGIN:VEVENT\r\n"
        "ATTENDEE;MEMBER=\"a\",\"b\";CN=X:mailto:x@y\r\n"
        "DTSTART;VALUE:20260105\r\n"
        "BEGIN:VALARM\r\nTRIGGER:-PT5M\r\nEND:VALARM\r\n"
        "END:VEVENT\r\n"
        "END:VCALENDAR\r\n",
        r);
    // The message is streamed only when the assertion fails, so err is dereferenced only when it
    // holds an error.
    ASSERT_FALSE(err) << err->message;
    EXPECT_EQ(r.calls, (std::vector<std::string>{
                           "begin VCALENDAR 0",
                           "prop X-WR-CALNAME 0 @2 [X-A=1] [X-B=\"q;u:o,t\",plain] 'My  calendar'",
                           "begin VEVENT 1",
                           "prop ATTENDEE 1 @5 [MEMBER=\"a\",\"b\"] [CN=X] 'mailto:x@y'",
                           "prop DTSTART 1 @6 [VALUE=] '20260105'",
                           "begin VALARM 2",
                           "prop TRIGGER 2 @8 '-PT5M'",
                           "end VALARM 2",
                           "end VEVENT 1",
                           "end VCALENDAR 0",
                       }));
}

TEST(IcsReader, LimitsAreEnforced) {
    // The limits are tiny so that a few lines exceed them, and each text below crosses just one.
    ReaderLimits small;
    small.max_line_bytes = 20;
    small.max_lines = 6;
    small.max_entries_per_component = 3;
    small.max_depth = 3;
    small.max_params = 2;
    // Length is measured on the unfolded line: 12 bytes plus a continuation of 10 exceeds 20, and
    // the error names the line where it began. A nested component is one entry of its parent, so
    // three properties and BEGIN:A make four. VCALENDAR, A and B use up the depth of 3, so C is
    // refused.
    const std::pair<std::string, std::string> cases[] = {
        {"BEGIN:VCALENDAR\r\nX:" + std::string(19, 'a') + "\r\nEND:VCALENDAR\r\n",
         "line 2: content line longer than 20 bytes"},
        {"BEGIN:VCALENDAR\r\nX:" + std::string(10, 'a') + "\r\n " + std::string(10, 'b') + "\r\nEND:VCALENDAR\r\n",
         "line 2: content line longer than 20 bytes"},
        {"BEGIN:VCALENDAR\r\nBEGIN:A\r\nX:1\r\nEND:A\r\nBEGIN:B\r\nX:1\r\nEND:B\r\nEND:VCALENDAR\r\n",
         "line 7: more than 6 content lines"},
        {"BEGIN:VCALENDAR\r\nX:1\r\nX:2\r\nX:3\r\nBEGIN:A\r\nEND:A\r\n",
         "line 5: VCALENDAR has more than 3 entries"},
        // Skipped malformed lines count as entries too.
        {"BEGIN:VCALENDAR\r\nX:1\r\nbad\r\nbad\r\nbad\r\nEND:VCALENDAR\r\n",
         "line 5: VCALENDAR has more than 3 entries"},
        {"BEGIN:VCALENDAR\r\nBEGIN:A\r\nBEGIN:B\r\nBEGIN:C\r\n", "line 4: components nested more than 3 deep"},
    };
    for (const auto& [text, message] : cases) {
        Recorder r;
        auto err = read_document(text, r, small);
        ASSERT_TRUE(err) << text;
        EXPECT_EQ(err->message, message) << text;
    }
    // Too many parameters make a line malformed: skipped inside a component.
    Recorder r;
    auto err = read_document("BEGIN:VCALENDAR\r\nX;A=1;B=2;C=3:v\r\nY;A=1:w\r\nEND:VCALENDAR\r\n", r, small);
    ASSERT_FALSE(err);
    EXPECT_EQ(r.calls, (std::vector<std::string>{"begin VCALENDAR 0", "prop Y 0 @3 [A=1] 'w'", "end VCALENDAR 0"}));
}

}  // namespace

// A handler that, like the import, may skip anything in the calendar but
// events; it records what the reader closed as broken.
class SkippingRecorder : public Recorder {
public:
    // Only direct children of the calendar qualify. The calendar itself is at depth 0, and
    // anything inside an event is at depth 2 or more.
    bool may_skip(std::string_view name, size_t depth) override { return depth == 1 && name != "VEVENT"; }
    // Both line numbers are inclusive. The expected lists place this call after the end_component
    // of the same component.
    void broken_component(std::string_view name, size_t first, size_t last) override {
        calls.push_back("broken " + std::string(name) + " " + std::to_string(first) + "-" + std::to_string(last));
    }
};

TEST(IcsReader, ABrokenSkippableComponentEndsWhereItsStructureFails) {
    struct Case {
        const char* what;
        const char* middle;              // between an event and an event, lines 4 on
        std::vector<std::string> calls;  // after "begin VTODO 1"
    };
    // A stray END belongs to the broken range, hence 4-6 for END:VTOOD. A BEGIN:VEVENT that cuts
    // the component short does not: the range stops at 5 and the event is read normally.
    // Components still open inside are ended first, innermost outwards, so begins and ends stay
    // paired.
    const Case cases[] = {
        {"misspelt END",
         "BEGIN:VTODO\nSUMMARY:x\nEND:VTOOD\n",
         {"prop SUMMARY 1 @5 'x'", "end VTODO 1", "broken VTODO 4-6"}},
        {"no END before the next event",
         "BEGIN:VTODO\nSUMMARY:x\n",
         {"prop SUMMARY 1 @5 'x'", "end VTODO 1", "broken VTODO 4-5"}},
        {"an inner component's END lost",
         "BEGIN:VTODO\nBEGIN:VALARM\nEND:VTODO\n",
         {"begin VALARM 2", "end VALARM 2", "end VTODO 1", "broken VTODO 4-6"}},
        {"an inner END misspelt",
         "BEGIN:VTODO\nBEGIN:VALARM\nEND:VALRM\nEND:VTODO\n",
         {"begin VALARM 2", "end VALARM 2", "end VTODO 1", "broken VTODO 4-7"}},
        {"sound", "BEGIN:VTODO\nEND:VTODO\n", {"end VTODO 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SkippingRecorder r;
        // The fixed prefix takes three lines, which is why every broken range starts at 4.
        std::string text = std::string("BEGIN:VCALENDAR\nBEGIN:VEVENT\nEND:VEVENT\n") + c.middle +
                           "BEGIN:VEVENT\nEND:VEVENT\nEND:VCALENDAR\n";
        auto err = read_document(text, r);
        ASSERT_FALSE(err) << err->message;
        std::vector<std::string> want{"begin VCALENDAR 0", "begin VEVENT 1", "end VEVENT 1", "begin VTODO 1"};
        want.insert(want.end(), c.calls.begin(), c.calls.end());
        // The second event must be reported in every case, which shows that reading resumes after
        // the broken part.
        want.insert(want.end(), {"begin VEVENT 1", "end VEVENT 1", "end VCALENDAR 0"});
        EXPECT_EQ(r.calls, want);
    }

    // The calendar's own END lost, or a broken event: still errors.
    const char* const refused[] = {
        "BEGIN:VCALENDAR\nBEGIN:VTODO\nEND:VTOOD\n",
        "BEGIN:VCALENDAR\nBEGIN:VEVENT\nEND:VEVNT\nEND:VCALENDAR\n",
        "BEGIN:VCALENDAR\nBEGIN:VEVENT\nBEGIN:VTODO\nEND:VTOOD\nEND:VCALENDAR\n",
    };
    // In the last text the broken VTODO sits inside an event at depth 2, where may_skip returns
    // false, so the same misspelling that was tolerated above fails the whole read.
    for (const char* text : refused) {
        SkippingRecorder r;
        EXPECT_TRUE(read_document(text, r)) << text;
    }
}
