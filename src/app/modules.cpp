#include "app/modules.h"

#include "app/server.h"
#include "app/shell_fields.h"

// Each module is wired in when it is part of the build (VM_HAS_<MODULE>, set by
// src/app/CMakeLists.txt), so a room can be built and tested on its own.
#ifdef VM_HAS_MAIL
#include "mail/register.h"
#endif
#ifdef VM_HAS_PATTERN_SCALE
#include "pattern_scale/register.h"
#endif
#ifdef VM_HAS_KITS
#include "kits/register.h"
#endif
#ifdef VM_HAS_FILM
#include "film/register.h"
#endif
#ifdef VM_HAS_UPDATES
#include "updates/register.h"
#endif
#ifdef VM_HAS_PLOTTER
#include "plotter/register.h"
#endif
#ifdef VM_HAS_CRM
#include "crm/register.h"
#endif
#ifdef VM_HAS_PRICING
#include "pricing/register.h"
#endif
#ifdef VM_HAS_INVOICES
#include "invoices/register.h"
#endif
#ifdef VM_HAS_CUT
#include "cut/register.h"
#endif
#ifdef VM_HAS_CLOUD
#include "cloud/register.h"
#endif
#ifdef VM_HAS_WINDOW_ROUTES
#include "app/window_routes.h"
#endif

namespace vm {

void register_modules() {
  register_frame_routes();
  register_shell_fields();
  // One line per module, in dependency order, each under its VM_HAS_<MODULE> guard.
#ifdef VM_HAS_MAIL
  register_mail();
#endif
#ifdef VM_HAS_PATTERN_SCALE
  register_pattern_scale();
#endif
#ifdef VM_HAS_KITS
  register_kits();
#endif
#ifdef VM_HAS_FILM
  register_film();
#endif
#ifdef VM_HAS_UPDATES
  register_updates();
#endif
#ifdef VM_HAS_PLOTTER
  register_plotter();
#endif
#ifdef VM_HAS_CRM
  register_crm();
#endif
#ifdef VM_HAS_PRICING
  register_pricing();
#endif
#ifdef VM_HAS_INVOICES
  register_invoices();
#endif
#ifdef VM_HAS_CUT
  register_cut();
#endif
#ifdef VM_HAS_CLOUD
  register_cloud();
#endif
#ifdef VM_HAS_WINDOW_ROUTES
  register_window_routes();
#endif
}

}  // namespace vm
