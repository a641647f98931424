#pragma once
namespace korvane::cli {
int main(int argc, char** argv);
}
