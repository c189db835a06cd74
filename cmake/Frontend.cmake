# The page folder embedded into orvane-desktop. The page's own build sets
# ORVANE_FRONTEND_DIST (and ORVANE_FRONTEND_DIST_DEPENDS, the step that
# produces it) before this runs; otherwise a built frontend/dist is taken when
# present, else the placeholder page.
if(NOT DEFINED ORVANE_FRONTEND_DIST)
  if(EXISTS "${PROJECT_SOURCE_DIR}/frontend/dist/index.html")
    set(ORVANE_FRONTEND_DIST "${PROJECT_SOURCE_DIR}/frontend/dist")
  else()
    set(ORVANE_FRONTEND_DIST "${PROJECT_SOURCE_DIR}/src/desktop/appcontext/placeholder")
  endif()
endif()
