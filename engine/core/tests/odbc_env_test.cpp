// The engine's ODBC environment from unixODBC, with a driver manager
// configuration of the test's own.
#include "engine/core/odbc_env.h"

#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include "engine/core/tests/support.h"

namespace vexil {
namespace {

// Follows the engine's environment handle from null, through a start and a repeated start that
// must keep the same handle, to the end, which may be called twice. The two variables are set
// before the start, so that the driver manager looks in the test's directory for its
// configuration.
TEST(OdbcEnvironment, MadeOnceWithOdbc2BehaviourAndFreed) {
    test::TempDir dir;
    ::setenv("ODBCSYSINI", dir.path.c_str(), 1);
    ::setenv("ODBCINI", dir.file("odbc.ini").c_str(), 1);
    EXPECT_EQ(OdbcEnvironment(), nullptr);
    ASSERT_EQ(OdbcEnvironmentStart(), 1);
    SQLHENV environment = OdbcEnvironment();
    ASSERT_NE(environment, nullptr);
    EXPECT_EQ(OdbcEnvironmentStart(), 1);
    EXPECT_EQ(OdbcEnvironment(), environment);
    SQLINTEGER version = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetEnvAttr(environment, SQL_ATTR_ODBC_VERSION, &version, 0, nullptr)));
    EXPECT_EQ(version, SQL_OV_ODBC2);
    SQLHDBC connection = SQL_NULL_HDBC;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, environment, &connection)));
    // The connection goes first: a driver manager refuses to free an environment that still has
    // one.
    SQLFreeHandle(SQL_HANDLE_DBC, connection);
    OdbcEnvironmentEnd();
    EXPECT_EQ(OdbcEnvironment(), nullptr);
    OdbcEnvironmentEnd();  // nothing left to free
    ::unsetenv("ODBCSYSINI");
    ::unsetenv("ODBCINI");
}

}  // namespace
}  // namespace vexil
