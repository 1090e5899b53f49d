# The vendor's public key for the signature check of update archives.
#
# qx_signing_key_bytes(PEM OUT): reads the ECDSA P-256 public key in the PEM
# file PEM with the openssl command and sets OUT to its point's X and Y as a
# C initializer ("0x1f, 0x08, ...") and OUT_FINGERPRINT to the SHA-256 of its
# SubjectPublicKeyInfo in DER (what `openssl pkey -pubin -in PEM -outform DER |
# sha256sum` prints, and update-publish for its keys). Anything else in the file (a private
# key, another curve, another algorithm, no key at all) stops the configure
# step with a message that says so.
function(qx_signing_key_bytes pem out)
  string(CONCAT hint "UPDATE_SIGNING_KEY must name a PEM file with an ECDSA P-256 (prime256v1) public key, "
                     "as\n  openssl ec -in private.pem -pubout -out public.pem\nwrites it.")
  if(NOT EXISTS "${pem}" OR IS_DIRECTORY "${pem}")
    message(FATAL_ERROR "UPDATE_SIGNING_KEY: there is no file '${pem}'.\n${hint}")
  endif()
  find_program(QX_OPENSSL openssl)
  if(NOT QX_OPENSSL)
    message(FATAL_ERROR "UPDATE_SIGNING_KEY needs the openssl command (Debian package openssl) to read '${pem}'.")
  endif()
  string(SHA256 name "${pem}")
  file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/CMakeFiles")
  set(der "${CMAKE_BINARY_DIR}/CMakeFiles/signing-key-${name}.der")
  # SubjectPublicKeyInfo: SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 },
  # BIT STRING of the point }; the point uncompressed: 04 || X || Y.
  set(algorithm "301306072a8648ce3d020106082a8648ce3d030107")
  set(prefix "3059${algorithm}03420004")
  foreach(form "" "uncompressed")
    set(options)
    if(form)
      set(options -ec_conv_form ${form})
    endif()
    execute_process(COMMAND ${QX_OPENSSL} pkey -pubin -in "${pem}" -outform DER ${options} -out "${der}"
                    RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
    if(failed)
      file(REMOVE "${der}")
      message(FATAL_ERROR "UPDATE_SIGNING_KEY: '${pem}' holds no public key in PEM "
                          "(a private key is never built in).\n${hint}")
    endif()
    file(READ "${der}" hex HEX)
    file(SHA256 "${der}" fingerprint)
    file(REMOVE "${der}")
    string(FIND "${hex}" "${algorithm}" at)
    if(NOT at EQUAL 4)
      message(FATAL_ERROR "UPDATE_SIGNING_KEY: '${pem}' is a public key, but not one of ECDSA P-256.\n${hint}")
    endif()
  endforeach()
  string(LENGTH "${prefix}" prefix_length)
  string(LENGTH "${hex}" length)
  math(EXPR expected "${prefix_length} + 128")
  string(FIND "${hex}" "${prefix}" at)
  if(NOT at EQUAL 0 OR NOT length EQUAL expected)
    message(FATAL_ERROR "UPDATE_SIGNING_KEY: '${pem}' is a public key, but not one of ECDSA P-256.\n${hint}")
  endif()
  string(SUBSTRING "${hex}" ${prefix_length} 128 point)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " bytes "${point}")
  string(REGEX REPLACE ", $" "" bytes "${bytes}")
  set(${out} "${bytes}" PARENT_SCOPE)
  set(${out}_FINGERPRINT "${fingerprint}" PARENT_SCOPE)
  if(NOT CMAKE_SCRIPT_MODE_FILE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${pem}")
  endif()
endfunction()
