// Entry point of the browser layer tests.
#include "WebTestMain.h"

int main(int argc, char** argv) { return webtestmain::Main(argc, argv); }
