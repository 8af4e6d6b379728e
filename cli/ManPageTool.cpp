// plumeria-cli-man TEMPLATE PAGE: writes the man page made from TEMPLATE and the parser (see
// ManPage.h). Run by `ninja man-page`; not installed.
#include <fstream>
#include <iostream>
#include <sstream>

#include "ManPage.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: plumeria-cli-man TEMPLATE PAGE\n";
    return 2;
  }
  std::ifstream In(argv[1]);
  std::stringstream Template;
  Template << In.rdbuf();
  if (!In) {
    std::cerr << "plumeria-cli-man: cannot read " << argv[1] << "\n";
    return 1;
  }
  try {
    const std::string Page = cli::ManPage(Template.str());
    std::ofstream Out(argv[2], std::ios::binary | std::ios::trunc);
    Out << Page;
    Out.close();
    if (!Out) {
      std::cerr << "plumeria-cli-man: cannot write " << argv[2] << "\n";
      return 1;
    }
  } catch (const std::exception& E) {
    std::cerr << "plumeria-cli-man: " << E.what() << "\n";
    return 1;
  }
  return 0;
}
