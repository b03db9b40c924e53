# The product settings file: values that the programs read at run time instead of carrying them in
# their code (keys, server addresses, the relay login). Each bundle gets a copy in Contents/Resources.
# The defaults below are development values; a release build sets its own on the cmake command line.
set(VELCREST_CIPHER_KEY "4c756d7669642d6465762d6b65792121" CACHE STRING
  "AES-128 key (32 hex digits) of enciphered texts; the default is a development key")

# Public key that checks the signatures of player packages carried inside protected files: the
# key's Base64 body (SubjectPublicKeyInfo) on one line. Empty: a development key pair is made once
# in the build folder; its private half signs the demo player package.
set(VELCREST_PLAYER_SIGN_KEY "" CACHE STRING
  "Base64 body of the RSA public key of player package signatures; empty for a development key")
set(VELCREST_DEV_SIGN_KEY ${PROJECT_BINARY_DIR}/product/dev-sign-key.pem)
if(VELCREST_PLAYER_SIGN_KEY)
  set(VELCREST_PLAYER_SIGN_KEY_VALUE ${VELCREST_PLAYER_SIGN_KEY})
else()
  find_program(VELCREST_OPENSSL openssl REQUIRED)
  if(NOT EXISTS ${VELCREST_DEV_SIGN_KEY})
    file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/product)
    execute_process(
      COMMAND ${VELCREST_OPENSSL} genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024
              -out ${VELCREST_DEV_SIGN_KEY}
      RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "Cannot make the development signing key: ${err}")
    endif()
    file(CHMOD ${VELCREST_DEV_SIGN_KEY} PERMISSIONS OWNER_READ OWNER_WRITE)
  endif()
  execute_process(
    COMMAND ${VELCREST_OPENSSL} pkey -in ${VELCREST_DEV_SIGN_KEY} -pubout
    OUTPUT_VARIABLE pub RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Cannot read the development signing key: ${err}")
  endif()
  string(REGEX REPLACE "-----[A-Z ]+-----" "" pub "${pub}")
  string(REGEX REPLACE "[\r\n]" "" VELCREST_PLAYER_SIGN_KEY_VALUE "${pub}")
endif()

# Player download server (packages and update answers); the address ends with a slash.
set(VELCREST_PLAYER_DOWNLOAD_BASE "https://players.velcrest.app/playerversions/" CACHE STRING
  "Base address of player packages and update answers")
# The macOS version that requests to the player server report (major.minor.patch).
set(VELCREST_MACOS_VERSION "10.15.7" CACHE STRING "macOS version reported to the player server")

# Relay proxy that a request tries once after a failed direct attempt when the user left the
# automatic choice on: an HTTP proxy with basic authentication. The default host names no real
# server (".invalid"); a release build sets the real one. An empty host turns the relay off.
set(VELCREST_RELAY_PROXY_HOST "relay-proxy.invalid" CACHE STRING "Host of the relay proxy")
set(VELCREST_RELAY_PROXY_PORT "1234" CACHE STRING "Port of the relay proxy")
set(VELCREST_RELAY_PROXY_USER "nvzjao" CACHE STRING "User name at the relay proxy")
set(VELCREST_RELAY_PROXY_PASSWORD "5rw_mo" CACHE STRING "Password at the relay proxy")
# The second relay that the network settings offer beside the first ("Finland"), with the same login.
set(VELCREST_FINLAND_RELAY_PROXY_HOST "relay-proxy-fi.invalid" CACHE STRING "Host of the second relay proxy")
set(VELCREST_FINLAND_RELAY_PROXY_PORT "1234" CACHE STRING "Port of the second relay proxy")

# The online gateway's host: the open-link dialog turns its file pages into links of the scheme.
set(VELCREST_ONLINE_GATEWAY_HOST "www.velcrest.app" CACHE STRING "Host of the online gateway's file pages")

# Cloud share links. Tests point these at local stand-ins through their own product settings.
set(VELCREST_YADISK_SHORT_HOST "yadi.sk" CACHE STRING "Yandex Disk short share host")
set(VELCREST_YADISK_WEB_HOST "disk.yandex.ru" CACHE STRING "Yandex Disk web host")
set(VELCREST_YADISK_API_BASE "https://cloud-api.yandex.net" CACHE STRING
  "Yandex Disk public API: scheme and host (with a port when needed)")
set(VELCREST_DROPBOX_WEB_HOST "dropbox.com" CACHE STRING "Dropbox web host of share links")
set(VELCREST_DROPBOX_CONTENT_HOST "dl.dropboxusercontent.com" CACHE STRING "Dropbox direct-content host")
set(VELCREST_YADISK_STORAGE_HOST "downloader.disk.yandex.ru" CACHE STRING
  "Yandex Disk storage servers: a host containing this name counts as honouring ranges")

set(VELCREST_PRODUCT_SETTINGS_IN ${PROJECT_SOURCE_DIR}/resources/product.ini.in)
set(VELCREST_PRODUCT_SETTINGS ${PROJECT_BINARY_DIR}/product/product.ini)
configure_file(${VELCREST_PRODUCT_SETTINGS_IN} ${VELCREST_PRODUCT_SETTINGS} @ONLY)
