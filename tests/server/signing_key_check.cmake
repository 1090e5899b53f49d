# cmake -DQX_SOURCE_DIR=... -DPEM=... -P signing_key_check.cmake: prints the
# key bytes qx_signing_key_bytes reads from PEM, or fails as the configure
# step would.
include(${QX_SOURCE_DIR}/cmake/signing_key.cmake)
qx_signing_key_bytes("${PEM}" bytes)
message("${bytes}")
