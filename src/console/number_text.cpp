#include "console/number_text.h"

namespace tolvan {
namespace {

constexpr int kSignificantDigits = 7;

}  // namespace

std::string number_text_from_digits(bool negative, std::string_view digits, int exponent) {
  std::string kept(digits.substr(0, kSignificantDigits));
  kept.resize(kSignificantDigits, '0');
  if (kept[0] == '0') return " 0 ";
  if (digits.size() > kSignificantDigits && digits[kSignificantDigits] >= '5') {
    std::size_t i = kSignificantDigits;  // one past the digit to raise
    while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
    if (i > 0) {
      ++kept[i - 1];
    } else {
      kept = "1000000";
      ++exponent;
    }
  }
  kept.erase(kept.find_last_not_of('0') + 1);
  const int p = static_cast<int>(kept.size());
  const int e = exponent;

  std::string text = negative ? "-" : " ";
  if (e >= p && e <= kSignificantDigits) {
    text += kept;
    text.append(static_cast<std::size_t>(e - p), '0');
  } else if (e < p && p - e <= kSignificantDigits) {
    if (e > 0) {
      text += kept.substr(0, static_cast<std::size_t>(e));
      text += '.';
      text += kept.substr(static_cast<std::size_t>(e));
    } else {
      text += '.';
      text.append(static_cast<std::size_t>(-e), '0');
      text += kept;
    }
  } else {
    text += kept[0];
    if (p > 1) {
      text += '.';
      text += kept.substr(1);
    }
    text += e > kSignificantDigits ? "E+" + std::to_string(e - 1) : "E-" + std::to_string(1 - e);
  }
  text += ' ';
  return text;
}

std::string number_text(std::uint64_t value) {
  if (value == 0) return " 0 ";
  const std::string digits = std::to_string(value);
  return number_text_from_digits(false, digits, static_cast<int>(digits.size()));
}

}  // namespace tolvan
