// Login and logout handlers and the route guards, each made for one server
// object. The route table (Service/api/Routes.cpp) puts them into its chains.
//
// A guard that refuses a request ends it (401, or 403 for a refused command);
// one that lets it pass leaves the caller's Session under api::kSession.
#pragma once

#include "Service/api/HttpContext.h"

namespace orva {
class Orva;
}

namespace orva::auth {

// POST "/login" (also behind the /api/v1 and /api/v2 guards).
api::HandlerFunc loginHandler(Orva& o);
// GET "/logout".
api::HandlerFunc logoutHandler(Orva& o);
// "/api/v1/:database" routes: by token, by HTTP Basic credentials already
// seen, or by a fresh HTTP Basic login.
api::HandlerFunc basicTokenAuth(Orva& o);
// Dashboard routes: a dashboard session found by token.
api::HandlerFunc tokenAuthDashboard(Orva& o);
// "/api/v2/:database" routes: a desktop-application session for the database, by token.
api::HandlerFunc tokenAuthZelvan(Orva& o);

}  // namespace orva::auth
