# The vendor's public key for the signature check of update archives.
#
# qx_signing_key_bytes(PEM OUT): reads the ECDSA P-256 public key in the PEM
# file PEM with the openssl command and sets OUT to its point's X and Y as a
# C initializer ("0x1f, 0x08, ..."). Anything else in the file (a private
# key, another curve, another algorithm, no key at all) stops the configure
# step with a message that says so.
function(qx_signing_key_bytes pem out)
  set(hint "UPDATE_SIGNING_KEY must name a PEM file with an ECDSA P-256 (prime256v1) public key, as\n"
           "  openssl ec -in private.pem -pubout -out public.pem\nwrites it")
  if(NOT EXISTS "${pem}" OR IS_DIRECTORY "${pem}")
    message(FATAL_ERROR "UPDATE_SIGNING_KEY: there is no file '${pem}'.\n${hint}")
  endif()
  find_program(QX_OPENSSL openssl)
  if(NOT QX_OPENSSL)
    message(FATAL_ERROR "UPDATE_SIGNING_KEY needs the openssl command (Debian package openssl) to read '${pem}'")
  endif()
  string(SHA256 name "${pem}")
  set(der "${CMAKE_BINARY_DIR}/CMakeFiles/signing-key-${name}.der")
  execute_process(COMMAND ${QX_OPENSSL} pkey -pubin -in "${pem}" -outform DER -ec_conv_form uncompressed -out "${der}"
                  RESULT_VARIABLE failed OUTPUT_QUIET ERROR_VARIABLE errors)
  if(failed)
    file(REMOVE "${der}")
    message(FATAL_ERROR "UPDATE_SIGNING_KEY: '${pem}' holds no public key in PEM "
                        "(a private key is never built in).\n${hint}")
  endif()
  file(READ "${der}" hex HEX)
  file(REMOVE "${der}")
  # SubjectPublicKeyInfo { id-ecPublicKey, prime256v1 }, BIT STRING of the
  # uncompressed point 04 || X || Y.
  set(prefix "3059301306072a8648ce3d020106082a8648ce3d03010703420004")
  string(LENGTH "${prefix}" prefix_length)
  string(LENGTH "${hex}" length)
  math(EXPR expected "${prefix_length} + 128")
  if(NOT length EQUAL expected)
    message(FATAL_ERROR "UPDATE_SIGNING_KEY: '${pem}' is a public key, but not one of ECDSA P-256.\n${hint}")
  endif()
  string(SUBSTRING "${hex}" 0 ${prefix_length} head)
  if(NOT head STREQUAL prefix)
    message(FATAL_ERROR "UPDATE_SIGNING_KEY: '${pem}' is a public key, but not one of ECDSA P-256.\n${hint}")
  endif()
  string(SUBSTRING "${hex}" ${prefix_length} 128 point)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " bytes "${point}")
  string(REGEX REPLACE ", $" "" bytes "${bytes}")
  set(${out} "${bytes}" PARENT_SCOPE)
  if(NOT CMAKE_SCRIPT_MODE_FILE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${pem}")
  endif()
endfunction()
