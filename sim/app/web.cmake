# The board view: its C++ units (Boost.Beast, nlohmann-json) in the
# program's library, and the page (web/, TypeScript with Vite) built into ${CMAKE_BINARY_DIR}/web,
# from where bridgeterm-sim serves it.
find_package(Boost 1.74 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(Threads REQUIRED)

file(GLOB WEB_VIEW_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/web_*.cpp)
target_sources(bridgeterm_sim_app PRIVATE ${WEB_VIEW_SOURCES})
target_link_libraries(bridgeterm_sim_app PUBLIC Boost::headers nlohmann_json::nlohmann_json Threads::Threads)

# The page.  npm ci runs again only when the lock file changed.
find_program(NPM npm REQUIRED)
set(WEB_SOURCE_DIR ${CMAKE_SOURCE_DIR}/web CACHE INTERNAL "the board view's page sources")
set(BRIDGETERM_WEB_DIR ${CMAKE_BINARY_DIR}/web CACHE INTERNAL "the built page")
set(WEB_NPM_STAMP ${CMAKE_BINARY_DIR}/web-npm-ci.stamp)
add_custom_command(OUTPUT ${WEB_NPM_STAMP}
  COMMAND ${NPM} ci --no-audit --no-fund --silent
  COMMAND ${CMAKE_COMMAND} -E touch ${WEB_NPM_STAMP}
  WORKING_DIRECTORY ${WEB_SOURCE_DIR}
  DEPENDS ${WEB_SOURCE_DIR}/package.json ${WEB_SOURCE_DIR}/package-lock.json
  COMMENT "board view: npm ci")
file(GLOB_RECURSE WEB_PAGE_SOURCES CONFIGURE_DEPENDS ${WEB_SOURCE_DIR}/src/*.ts ${WEB_SOURCE_DIR}/src/*.css)
add_custom_command(OUTPUT ${BRIDGETERM_WEB_DIR}/index.html
  COMMAND ${NPM} exec --offline -- tsc --noEmit -p ${WEB_SOURCE_DIR}
  COMMAND ${NPM} exec --offline -- vite build --logLevel warn --outDir ${BRIDGETERM_WEB_DIR} --emptyOutDir
  WORKING_DIRECTORY ${WEB_SOURCE_DIR}
  DEPENDS ${WEB_NPM_STAMP} ${WEB_PAGE_SOURCES} ${WEB_SOURCE_DIR}/index.html ${WEB_SOURCE_DIR}/vite.config.ts
          ${WEB_SOURCE_DIR}/tsconfig.json
  COMMENT "board view: the page (tsc, vite build)")
add_custom_target(web_assets ALL DEPENDS ${BRIDGETERM_WEB_DIR}/index.html)
