module.exports = [{ files: ["**/*.js"], rules: { "no-undef": "error", "prefer-const": "warn" },
  languageOptions: { sourceType: "commonjs", globals: { module: "readonly", require: "readonly" } } }];
