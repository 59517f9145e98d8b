// The same with the start of the C++ library: one std::string, which is
// enough to link in what every static C++ program carries (the exception
// runtime, with the emergency pool it allocates before main), as heroform
// does.
#include <string>

int main(int argc, char** argv) {
  const std::string name = argc > 0 ? argv[0] : "";
  return name.empty() ? 1 : 0;
}
