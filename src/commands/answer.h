// What a command answers: a JSON value, or JSON text that the handler wrote itself because
// building a value first would cost too much (the game list of a large library). The page, the
// terminal and the tests receive the same compact text either way.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "util/json.h"
#include "util/result.h"

namespace commands {

class Answer {
public:
    Answer() = default;  // null
    // Implicit, so that handlers keep returning plain JSON values.
    Answer(Json value) : content_(std::move(value)) {}

    // Compact JSON text, sent as it is: the writer answers for its validity.
    static Answer json_text(std::string text) {
        return Answer(Text{std::make_shared<const std::string>(std::move(text))});
    }
    // The same, for a text the handler keeps for later answers too: shared, never copied.
    static Answer json_text(std::shared_ptr<const std::string> text) { return Answer(Text{std::move(text)}); }

    bool is_text() const { return std::holds_alternative<Text>(content_); }

    // The compact text sent to the page, a value serialised with invalid UTF-8 replaced; a text
    // the handler kept is shared rather than copied.
    std::shared_ptr<const std::string> into_shared_text() &&;
    // The answer as a value, text parsed, for callers that look inside (scripts, tests).
    Result<Json> into_value() &&;

private:
    struct Text {
        std::shared_ptr<const std::string> text;
    };
    explicit Answer(Text text) : content_(std::move(text)) {}

    std::variant<Json, Text> content_;
};

}  // namespace commands
