# The page folder embedded into orvane-desktop. Whoever switches the built
# page on sets ORVANE_FRONTEND_DIST (the page's build writes
# ${PROJECT_BINARY_DIR}/frontend/dist) and ORVANE_FRONTEND_DIST_DEPENDS (its
# target, orvane_page) before this runs; otherwise a built frontend/dist is
# taken when present, else the placeholder page.
if(NOT DEFINED ORVANE_FRONTEND_DIST)
  if(EXISTS "${PROJECT_SOURCE_DIR}/frontend/dist/index.html")
    set(ORVANE_FRONTEND_DIST "${PROJECT_SOURCE_DIR}/frontend/dist")
  else()
    set(ORVANE_FRONTEND_DIST "${PROJECT_SOURCE_DIR}/src/desktop/appcontext/placeholder")
  endif()
endif()
