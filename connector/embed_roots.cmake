# Writes a C++ source that holds the PEM text of the trusted root
# certificates. Run as: cmake -DIN=<roots.pem> -DOUT=<file.cpp> -P embed_roots.cmake
file(READ "${IN}" pem)
string(FIND "${pem}" ")vorn_roots\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the raw-string delimiter")
endif()
file(WRITE "${OUT}.tmp" "// Generated from ${IN}; do not edit.\n"
  "#include \"connector/root_certificates.hpp\"\n\n"
  "namespace vorn::connector {\n\n"
  "std::string_view public_root_certificates() {\n"
  "  static constexpr std::string_view kRoots = R\"vorn_roots(${pem})vorn_roots\";\n"
  "  return kRoots;\n"
  "}\n\n"
  "}  // namespace vorn::connector\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
