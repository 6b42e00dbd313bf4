// The route list and the route page, for the shell's home stack.
#pragma once
#include "boating/RouteListViewController.h"
#include "boating/RouteViewController.h"
