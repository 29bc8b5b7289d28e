#include "app/views/sql_highlighter.h"
