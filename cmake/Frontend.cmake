# The page folder embedded into orvane-desktop: the page's own build
# (frontend/, target orvane_page) unless the page is switched off, then the
# placeholder page. -DORVANE_FRONTEND_DIST=<folder> embeds another build.
if(NOT DEFINED ORVANE_FRONTEND_DIST)
  if(ORVANE_BUILD_PAGE)
    set(ORVANE_FRONTEND_DIST "${PROJECT_BINARY_DIR}/frontend/dist")
    set(ORVANE_FRONTEND_DIST_DEPENDS orvane_page)
  else()
    set(ORVANE_FRONTEND_DIST "${PROJECT_SOURCE_DIR}/src/desktop/appcontext/placeholder")
  endif()
endif()
