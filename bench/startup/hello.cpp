// The baseline of the start-up benchmark: the least a C++ program does.
#include <iostream>

int main() {
  std::cout << "hello\n";
  return 0;
}
