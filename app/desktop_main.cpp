// plumeria: the desktop batch converter.
#include "DesktopApp.h"

int main(int argc, char** argv) {
  return RunDesktopProgram(argc, argv);
}
