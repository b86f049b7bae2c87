// The expression language of the condition, loop and number tags: infix
// operator words over texts ("2 * (1 + 2)", "$abc$ CONTAINS $b$", "30 SIN"),
// brackets raising precedence by levels of 100. Every operand and every
// intermediate result is a text, so real results carry their six decimals on
// (1/3*3 is 0.999999).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/core/vexil.h"

namespace vexil {

enum class ExprToken { None, Operand, Operator, Open, Close, End };

// Reads the token at `*position` of a lower-cased expression into the handle
// and moves past it. 0 only when memory is short (error 110).
int NextExprToken(Block* store, const char* expression, std::size_t* position, char** token, ExprToken* kind);

// level * 100 + the code's base precedence; 0 for codes outside 1 to 43.
int OperatorPrecedence(int code, int level);

// Evaluates an expression; the text is lower-cased in place. On success the
// handle holds the result (its old text released): "%f" texts for real
// results, decimal integers, "1"/"0" flags or plain texts. On failure (0 after
// SetError: 500 division by zero, 530 too complex, 560 operator expected, 570
// value expected, 110) it holds the first operand pushed, or the empty text.
int EvalExpression(Block* store, char* expression, char** result);

// The operand rules the number tags share with the operators: the numeric
// value (atof's reading in the C locale), the integer value (atoi's, wrapped
// to 32 bits), the "%f" text of a real, and degrees in radians.
double OperandNumber(const char* text);
std::int32_t OperandInteger(const char* text);
std::string OperandRealText(double value);
double DegreesToRadians(double degrees);

}  // namespace vexil
