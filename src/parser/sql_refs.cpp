#include "parser/sql_refs.hpp"
