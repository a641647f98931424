#include "parse/queries.h"

namespace korvane {
namespace {

// Patterns that carry predicates are written as one group, `((pattern) (#match? ...) ...)`. A predicate placed
// after a pattern's closing parenthesis instead is read by tree-sitter 0.25 as a separate empty pattern, and the
// real pattern would then run unfiltered (every `.layer(...)` call a route, every Ruby call an import).

constexpr LanguageQueryTexts kPython = {
    // function
    R"q(
    (function_definition name: (identifier) @name) @definition.function
    (decorated_definition (function_definition name: (identifier) @name)) @definition.function
    (class_definition body: (block (function_definition name: (identifier) @name))) @definition.method
    (assignment left: (identifier) @name right: (lambda)) @definition.lambda
    )q",
    // class
    R"q(
    (class_definition name: (identifier) @name) @definition.class
    (decorated_definition (class_definition name: (identifier) @name)) @definition.class
    )q",
    // import
    R"q(
    (import_statement name: (dotted_name) @name)
    (import_statement name: (aliased_import name: (dotted_name) @name))
    (import_from_statement module_name: (dotted_name) @name)
    (import_from_statement module_name: (relative_import) @name)
    )q",
    // call
    R"q(
    (call function: (identifier) @name) @reference.call
    (call function: (attribute attribute: (identifier) @name)) @reference.call
    )q",
    // http_route (predicates grouped with their pattern, see above)
    R"q(
    ((decorated_definition
      (decorator
        (call
          function: (attribute
            object: (identifier) @_obj
            attribute: (identifier) @method)
          arguments: (argument_list (string) @path)))
      definition: (function_definition name: (identifier) @handler))
    (#match? @_obj "^(app|router|api)$")
    (#match? @method "^(get|post|put|delete|patch|head|options)$"))
    )q",
};

constexpr std::string_view kJsImport = R"q(
    (import_statement source: (string) @source)
    (import_specifier name: (identifier) @name)
    (import_clause (identifier) @name)
    )q";

constexpr std::string_view kJsCall = R"q(
    (call_expression function: (identifier) @name) @reference.call
    (call_expression function: (member_expression property: (property_identifier) @name)) @reference.call
    )q";

// Predicates grouped with their pattern, see above.
constexpr std::string_view kJsHttpRoute = R"q(
    ((call_expression
      function: (member_expression
        object: (identifier) @_router
        property: (property_identifier) @method)
      arguments: (arguments
        (string) @path
        .
        [(identifier) @handler (arrow_function) @handler (function_expression) @handler]))
    (#match? @_router "^(app|router)$")
    (#match? @method "^(get|post|put|delete|patch|use|all)$"))
    )q";

constexpr LanguageQueryTexts kJavaScript = {
    // function
    R"q(
    (function_declaration name: (identifier) @name) @definition.function
    (variable_declarator name: (identifier) @name value: (arrow_function)) @definition.function
    (variable_declarator name: (identifier) @name value: (function_expression)) @definition.function
    (method_definition name: (property_identifier) @name) @definition.method
    )q",
    // class
    R"q(
    (class_declaration name: (identifier) @name) @definition.class
    )q",
    kJsImport,
    kJsCall,
    kJsHttpRoute,
};

// Also serves "tsx". Unlike JavaScript there is no pattern for function expressions bound to variables, and a
// class name may be any node.
constexpr LanguageQueryTexts kTypeScript = {
    // function
    R"q(
    (function_declaration name: (identifier) @name) @definition.function
    (variable_declarator name: (identifier) @name value: (arrow_function)) @definition.function
    (method_definition name: (property_identifier) @name) @definition.method
    )q",
    // class
    R"q(
    (class_declaration name: (_) @name) @definition.class
    )q",
    kJsImport,
    kJsCall,
    kJsHttpRoute,
};

constexpr LanguageQueryTexts kGo = {
    // function
    R"q(
    (function_declaration name: (identifier) @name) @definition.function
    (method_declaration name: (field_identifier) @name) @definition.method
    )q",
    // class
    R"q(
    (type_spec name: (type_identifier) @name type: (struct_type)) @definition.struct
    (type_spec name: (type_identifier) @name type: (interface_type)) @definition.interface
    )q",
    // import
    R"q(
    (import_spec path: (interpreted_string_literal) @path)
    )q",
    // call
    R"q(
    (call_expression function: (identifier) @name) @reference.call
    (call_expression function: (selector_expression field: (field_identifier) @name)) @reference.call
    )q",
    // http_route
    "",
};

constexpr LanguageQueryTexts kRust = {
    // function
    R"q(
    (function_item name: (identifier) @name) @definition.function
    (function_signature_item name: (identifier) @name) @definition.trait_method
    )q",
    // class
    R"q(
    (struct_item name: (type_identifier) @name) @definition.struct
    (enum_item name: (type_identifier) @name) @definition.enum
    (trait_item name: (type_identifier) @name) @definition.trait
    (impl_item type: (type_identifier) @name) @definition.impl
    (type_item name: (type_identifier) @name) @definition.type
    (mod_item name: (identifier) @name) @definition.module
    )q",
    // import
    R"q(
    (use_declaration
        argument: (scoped_identifier
            path: (identifier) @path
            name: (identifier) @name))
    (use_declaration
        argument: (scoped_use_list
            path: (identifier) @path))
    (extern_crate_declaration name: (identifier) @name)
    (use_declaration argument: (identifier) @name)
    )q",
    // call
    R"q(
    (call_expression function: (identifier) @name) @reference.call
    (call_expression function: (field_expression field: (field_identifier) @name)) @reference.call
    (call_expression function: (scoped_identifier name: (identifier) @name)) @reference.call
    )q",
    // http_route (predicates grouped with their pattern, see above)
    R"q(
    ((call_expression
      function: (field_expression
        field: (field_identifier) @_method_name)
      arguments: (arguments
        (string_literal) @path
        (call_expression
          function: (identifier) @http_method
          arguments: (arguments (identifier) @handler))))
    (#eq? @_method_name "route")
    (#match? @http_method "^(get|post|put|delete|patch|head|options)$"))
    )q",
};

constexpr std::string_view kCInclude = R"q(
    (preproc_include path: (_) @path)
    )q";

constexpr LanguageQueryTexts kC = {
    // function
    R"q(
    (function_definition
      declarator: (function_declarator
        declarator: (identifier) @name)) @definition.function
    )q",
    // class
    R"q(
    (struct_specifier name: (type_identifier) @name) @definition.struct
    (union_specifier name: (type_identifier) @name) @definition.union
    (enum_specifier name: (type_identifier) @name) @definition.enum
    )q",
    kCInclude,
    // call
    R"q(
    (call_expression function: (identifier) @name) @reference.call
    )q",
    // http_route
    "",
};

constexpr LanguageQueryTexts kJava = {
    // function
    R"q(
    (method_declaration name: (identifier) @name) @definition.method
    (constructor_declaration name: (identifier) @name) @definition.method
    )q",
    // class
    R"q(
    (class_declaration name: (identifier) @name) @definition.class
    (interface_declaration name: (identifier) @name) @definition.interface
    (enum_declaration name: (identifier) @name) @definition.enum
    )q",
    // import
    R"q(
    (import_declaration (scoped_identifier) @name)
    (import_declaration (identifier) @name)
    )q",
    // call
    R"q(
    (method_invocation name: (identifier) @name) @reference.call
    )q",
    // http_route
    "",
};

// Shared by Kotlin and Swift. In both grammars a member call is (navigation_expression <receiver>
// (navigation_suffix <name>)): the called name sits in the suffix. Matching the navigation expression's own
// identifier would report the receiver ("repo" for repo.load()) and miss chained calls (a.b.c()) altogether.
constexpr std::string_view kKotlinCall = R"q(
    (call_expression (simple_identifier) @name) @reference.call
    (call_expression (navigation_expression (navigation_suffix (simple_identifier) @name))) @reference.call
    )q";

constexpr LanguageQueryTexts kKotlin = {
    // function: the Kotlin grammar in use defines no field names, so the name is matched as the declaration's
    // direct simple_identifier child (the receiver of an extension function is a type node, not this child).
    R"q(
    (function_declaration (simple_identifier) @name) @definition.function
    )q",
    // class: no field names here either, and there is no interface_declaration node: classes, enum classes and
    // interfaces are all class_declaration, told apart by their keyword child. Interfaces are reported only as
    // "interface", never also as "class".
    R"q(
    (class_declaration "class" (type_identifier) @name) @definition.class
    (object_declaration (type_identifier) @name) @definition.object
    (class_declaration "interface" (type_identifier) @name) @definition.interface
    )q",
    // import
    R"q(
    (import_header (identifier) @name)
    )q",
    kKotlinCall,
    // http_route
    "",
};

constexpr LanguageQueryTexts kSwift = {
    // function
    R"q(
    (function_declaration name: (simple_identifier) @name) @definition.function
    )q",
    // class: the Swift grammar in use parses class, struct and enum declarations (and extensions and actors) all
    // as class_declaration, distinguished by its declaration_kind keyword; only protocols have their own node.
    R"q(
    (class_declaration declaration_kind: "class" name: (type_identifier) @name) @definition.class
    (class_declaration declaration_kind: "struct" name: (type_identifier) @name) @definition.struct
    (class_declaration declaration_kind: "enum" name: (type_identifier) @name) @definition.enum
    (protocol_declaration name: (type_identifier) @name) @definition.protocol
    )q",
    // import
    R"q(
    (import_declaration (identifier) @name)
    )q",
    kKotlinCall,
    // http_route
    "",
};

constexpr LanguageQueryTexts kCpp = {
    // function
    R"q(
    (function_definition
      declarator: (function_declarator
        declarator: [(identifier) (qualified_identifier)] @name)) @definition.function
    )q",
    // class
    R"q(
    (class_specifier name: (type_identifier) @name) @definition.class
    (struct_specifier name: (type_identifier) @name) @definition.struct
    (enum_specifier name: (type_identifier) @name) @definition.enum
    )q",
    kCInclude,
    // call
    R"q(
    (call_expression function: [(identifier) (qualified_identifier)] @name) @reference.call
    )q",
    // http_route
    "",
};

constexpr LanguageQueryTexts kCSharp = {
    // function
    R"q(
    (method_declaration name: (identifier) @name) @definition.method
    (local_function_statement name: (identifier) @name) @definition.function
    )q",
    // class
    R"q(
    (class_declaration name: (identifier) @name) @definition.class
    (interface_declaration name: (identifier) @name) @definition.interface
    (struct_declaration name: (identifier) @name) @definition.struct
    (enum_declaration name: (identifier) @name) @definition.enum
    )q",
    // import: in the C# grammar in use the `name` field of a using directive is the alias of `using A = B.C;`,
    // while the imported namespace is an unnamed child. So `using System.Text;` had no `name` and was missed.
    // The namespace (or aliased type) is the directive's last named child.
    R"q(
    (using_directive [(identifier) (qualified_name)] @name .)
    )q",
    // call
    R"q(
    (invocation_expression function: (identifier) @name) @reference.call
    (invocation_expression function: (member_access_expression name: (identifier) @name)) @reference.call
    )q",
    // http_route
    "",
};

constexpr LanguageQueryTexts kPhp = {
    // function
    R"q(
    (function_definition name: (name) @name) @definition.function
    (method_declaration name: (name) @name) @definition.method
    )q",
    // class
    R"q(
    (class_declaration name: (name) @name) @definition.class
    (interface_declaration name: (name) @name) @definition.interface
    (trait_declaration name: (name) @name) @definition.trait
    (enum_declaration name: (name) @name) @definition.enum
    )q",
    // import: the PHP grammar in use wraps each imported name of a `use` declaration in a namespace_use_clause,
    // so the qualified name is a grandchild of the declaration, not a child.
    R"q(
    (namespace_use_declaration (namespace_use_clause (qualified_name) @name))
    )q",
    // call
    R"q(
    (function_call_expression function: (name) @name) @reference.call
    (member_call_expression name: (name) @name) @reference.call
    )q",
    // http_route
    "",
};

constexpr LanguageQueryTexts kRuby = {
    // function
    R"q(
    (method name: (identifier) @name) @definition.method
    (singleton_method name: (identifier) @name) @definition.method
    )q",
    // class
    R"q(
    (class name: (constant) @name) @definition.class
    (module name: (constant) @name) @definition.module
    )q",
    // import (predicate grouped with its pattern, see above)
    R"q(
    ((call method: (identifier) @_method arguments: (argument_list (string) @path))
    (#match? @_method "^(require|require_relative|load)$"))
    )q",
    // call
    R"q(
    (call method: (identifier) @name) @reference.call
    )q",
    // http_route
    "",
};

constexpr LanguageQueryTexts kNone = {};

}  // namespace

const std::array<std::pair<std::string_view, const LanguageQueryTexts*>, 17> QUERIES = {{
    {"python", &kPython},
    {"javascript", &kJavaScript},
    {"typescript", &kTypeScript},
    {"go", &kGo},
    {"rust", &kRust},
    {"c", &kC},
    {"java", &kJava},
    {"kotlin", &kKotlin},
    {"swift", &kSwift},
    {"cpp", &kCpp},
    {"c_sharp", &kCSharp},
    {"php", &kPhp},
    {"ruby", &kRuby},
    {"html", &kNone},
    {"css", &kNone},
    {"json", &kNone},
    {"tsx", &kTypeScript},
}};

std::optional<QueryKind> query_kind_from_name(std::string_view kind) {
  for (size_t i = 0; i < QUERY_KINDS.size(); ++i) {
    if (QUERY_KINDS[i] == kind) return static_cast<QueryKind>(i);
  }
  return std::nullopt;
}

const LanguageQueryTexts* queries_for(std::string_view lang) {
  for (const auto& [id, texts] : QUERIES) {
    if (id == lang) return texts;
  }
  return nullptr;
}

std::string_view query_text(std::string_view lang, std::string_view kind) {
  const LanguageQueryTexts* texts = queries_for(lang);
  std::optional<QueryKind> k = query_kind_from_name(kind);
  if (!texts || !k) return {};
  return (*texts)[static_cast<size_t>(*k)];
}

}  // namespace korvane
