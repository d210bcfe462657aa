/*
 * Turns one input line into a yes or a refusal.
 */
#include "yes_answer.hpp"

#include <string>

#include "ascii.hpp"

namespace tesselctl::console {

bool readYesAnswer(std::istream& in) {
  std::string answer;
  // getline sets eof when no line feed ended the line.
  if (!std::getline(in, answer) || in.eof()) {
    return false;
  }
  if (answer.ends_with('\r')) {
    answer.pop_back();
  }
  answer = ascii::lowerCase(answer);
  return answer == "y" || answer == "yes";
}

}  // namespace tesselctl::console
