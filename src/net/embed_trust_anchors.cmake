# Writes the PEM bundle BUNDLE into the C++ source OUT as a byte array.
file(READ ${BUNDLE} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUT} "// Generated at build time from ${BUNDLE}; do not edit.\n"
  "#include \"net/tls.h\"\n\n"
  "namespace larkpost::net {\n"
  "namespace {\nconst unsigned char kAnchorsPem[] = {\n${bytes}0x00};\n}  // namespace\n\n"
  "std::string_view builtin_trust_anchors_pem() {\n"
  "  return {reinterpret_cast<const char*>(kAnchorsPem), sizeof(kAnchorsPem) - 1};\n}\n\n"
  "}  // namespace larkpost::net\n")
