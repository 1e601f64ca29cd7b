// Runs a small numpy/scipy script as the independent reference for the signal-processing tests.
// The arrays handed to it are written as float64 files that the script reads with load(i) or
// loadc(i) (complex); it hands its answer back with save(array), read here as float64 values
// (complex results as interleaved real and imaginary parts).
#pragma once

#include <unistd.h>

#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vc::test {

class pythonOracle {
 public:
  pythonOracle() {
    char pattern[] = "/tmp/vc_oracle_XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    dir_ = pattern;
  }
  ~pythonOracle() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  void input(const std::vector<double>& values) { write(values); }
  template <class T>
  void input(const std::vector<std::complex<T>>& values) {
    std::vector<double> flat;
    flat.reserve(values.size() * 2);
    for (auto v : values) {
      flat.push_back(v.real());
      flat.push_back(v.imag());
    }
    write(flat);
  }
  template <class T>
  void input(const T* values, std::size_t n) {
    input(std::vector<T>(values, values + n));
  }
  void input(const std::vector<float>& values) {
    write(std::vector<double>(values.begin(), values.end()));
  }

  // Runs the script body and returns what it saved.
  std::vector<double> run(const std::string& body) {
    const std::string script = dir_ + "/script.py";
    std::ofstream(script)
        << "import sys\nimport numpy as np\nimport scipy.signal as ss\n"
        << "_dir = sys.argv[1]\n"
        << "def load(i): return np.fromfile(f'{_dir}/in{i}.bin', dtype=np.float64)\n"
        << "def loadc(i):\n    a = load(i)\n    return a[0::2] + 1j * a[1::2]\n"
        << "def save(a):\n    a = np.asarray(a)\n"
        << "    if np.iscomplexobj(a): a = np.column_stack([a.real, a.imag]).ravel()\n"
        << "    a.astype(np.float64).tofile(f'{_dir}/out.bin')\n"
        << body << "\n";
    const std::string command = "/usr/bin/python3 " + script + " " + dir_;
    if (std::system(command.c_str()) != 0) throw std::runtime_error("oracle script failed");
    std::ifstream in(dir_ + "/out.bin", std::ios::binary | std::ios::ate);
    const auto bytes = static_cast<std::size_t>(in.tellg());
    std::vector<double> out(bytes / sizeof(double));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(bytes));
    return out;
  }

  std::vector<std::complex<double>> runComplex(const std::string& body) {
    const std::vector<double> flat = run(body);
    std::vector<std::complex<double>> out(flat.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = {flat[2 * i], flat[2 * i + 1]};
    return out;
  }

 private:
  void write(const std::vector<double>& values) {
    std::ofstream out(dir_ + "/in" + std::to_string(inputs_++) + ".bin", std::ios::binary);
    out.write(reinterpret_cast<const char*>(values.data()),
              static_cast<std::streamsize>(values.size() * sizeof(double)));
  }

  std::string dir_;
  int inputs_ = 0;
};

}  // namespace vc::test
