// The window tests' message boxes: each one recorded, and answered with
// `answer` where it offers that, else (or with no `answer`) with `otherwise`:
// its default, unless the test says otherwise.
#pragma once

#include "platform/ui/prompt.h"

#include <QStringList>

#include <optional>
#include <vector>

namespace talvern::test {

struct Answers {
    explicit Answers(std::optional<ui::Answer> answer = ui::Answer::ok,
                     std::optional<bool> check = std::nullopt)
        : answer(answer), check(check) {}
    // All three may change between boxes. `check`: the state given back for
    // the box's check box; none, as shown.
    std::optional<ui::Answer> answer;
    std::optional<bool> check;
    ui::Answer (*otherwise)(const ui::Prompt&) = ui::defaultAnswer;
    std::vector<ui::Prompt> seen;
    ui::AnswererScope scope{[this](const ui::Prompt& p) {
        seen.push_back(p);
        return ui::Reply{answer && ui::offers(p, *answer) ? *answer : otherwise(p),
                         check.value_or(p.checked)};
    }};
    QStringList texts() const {
        QStringList out;
        for (const auto& p : seen) out << p.text;
        return out;
    }
};

// Each box takes its default.
struct DefaultAnswers : Answers {
    DefaultAnswers() : Answers(std::nullopt) {}
};

// Each box takes its default, its check box cleared: a notice ticked as it
// comes up stays unsilenced.
struct ClearedAnswers : Answers {
    ClearedAnswers() : Answers(std::nullopt, false) {}
};

// Each box takes the answer that changes least (Cancel, else No, else OK),
// its check box cleared.
struct SafeAnswers : Answers {
    SafeAnswers() : Answers(std::nullopt, false) { otherwise = ui::safeAnswer; }
};

}  // namespace talvern::test
