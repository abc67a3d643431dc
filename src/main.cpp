// tessivar: the editor's entry point.
#include <cstdio>

int main(int, char**) {
  std::puts("tessivar");
  return 0;
}
