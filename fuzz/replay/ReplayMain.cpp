// Runs a fuzz target over the files of its seed corpus (a folder, or single files), so that the
// test build replays every seed under the sanitizers without libFuzzer.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// False means the file could not be opened. An empty file gives true and an empty vector. The
// clear matters because main passes the same vector for each seed.
static bool ReadFile(const std::string& path, std::vector<uint8_t>* out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out->clear();
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out->insert(out->end(), chunk, chunk + n);
  std::fclose(f);
  return true;
}

// Walks folders to any depth and appends the other paths it meets. A path that stat or opendir
// fails on adds nothing and raises no error.
static void Collect(const std::string& path, std::vector<std::string>* files) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    files->push_back(path);
    return;
  }
  DIR* dir = opendir(path.c_str());
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    Collect(path + "/" + name, files);
  }
  closedir(dir);
}

int main(int argc, char** argv) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) Collect(argv[i], &files);
  // readdir promises no order, so sorting makes the seeds run in the same order each time.
  std::sort(files.begin(), files.end());
  // Reached too when the paths given do not exist or hold only empty folders, as Collect passes
  // over them.
  if (files.empty()) {
    std::fprintf(stderr, "replay: no seed files given\n");
    return 1;
  }
  std::vector<uint8_t> data;
  for (const std::string& file : files) {
    if (!ReadFile(file, &data)) {
      std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
      return 1;
    }
    // A failing target ends the process here, so the closing line is printed only after each seed
    // has returned.
    LLVMFuzzerTestOneInput(data.data(), data.size());
  }
  std::printf("replay: %zu inputs ran clean\n", files.size());
  return 0;
}
