// The window tests' message boxes: each one recorded, and answered with
// `answer` where it offers that, else (or with no `answer`) with its default.
#pragma once

#include "platform/ui/prompt.h"

#include <QStringList>

#include <optional>
#include <vector>

namespace pennwick_test {

struct Answers {
    explicit Answers(std::optional<talvern::ui::Answer> answer = talvern::ui::Answer::ok,
                     std::optional<bool> check = std::nullopt)
        : answer(answer), check(check) {}
    // Both may change between boxes. `check`: the state given back for the
    // box's check box; none, as shown.
    std::optional<talvern::ui::Answer> answer;
    std::optional<bool> check;
    std::vector<talvern::ui::Prompt> seen;
    talvern::ui::AnswererScope scope{[this](const talvern::ui::Prompt& p) {
        seen.push_back(p);
        return talvern::ui::Reply{
            answer && talvern::ui::offers(p, *answer) ? *answer : talvern::ui::defaultAnswer(p),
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

}  // namespace pennwick_test
