#include "run.hpp"

int main(int argc, char** argv) { return vantrel::app::run(argc, argv); }
